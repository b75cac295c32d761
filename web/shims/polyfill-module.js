// Stands in for the page runtime's small built-in polyfill module in the browser build (see
// next.config.js). It patches String trimStart/trimEnd, Symbol description, Array flat/flatMap/at,
// Promise finally, Object fromEntries/hasOwn and URL.canParse when an engine lacks them. Every
// engine the console targets (.browserslistrc) has all of them but URL.canParse, which no script
// of the export calls; an engine without module scripts gets them from the nomodule polyfill file,
// which stays. So the module only costs bytes on every load.
