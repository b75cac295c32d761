/*
 * Hands control to `app::run`; if that returns, the exit status is 0.
 */
#include "app/run.h"

int main() { ovrin::app::run(); }
