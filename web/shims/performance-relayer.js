// Stands in for the page runtime's web-vitals relay in the browser build (see next.config.js).
// The runtime calls it once after hydration with the app wrapper's `reportWebVitals` export;
// the console has no such export and sends no analytics, so there is nothing to measure or
// relay, and the measuring library and its performance observers stay out of the page runtime.
module.exports = function relayWebVitals() {};
