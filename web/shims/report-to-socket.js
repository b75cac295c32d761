// Stands in for the page runtime's span reporter in the browser build (see next.config.js).
// The runtime hands every ended tracing span to it, and it writes them to the development
// server's hot-reload socket, which a production page never opens; the original then returns
// without sending. Doing nothing here keeps that behaviour and leaves the socket client out.
module.exports = function reportToSocket() {};
