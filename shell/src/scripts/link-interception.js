// Link interception: hands links meant for a new window (target "_blank", or a Ctrl- or
// Shift-click) on web, mail and telephone addresses to the system's default handler instead
// of the web view. Runs at document start in every page of the console window, after the
// script bridge, so the bridge it calls is already in place.
//
// Only anchor clicks are handled. window.open is left alone on purpose: the session views
// open their popups through it and those stay inside the web view.
//
// Links to the console's own pages never leave the window, whatever the modifiers: the pages'
// origin is an ordinary "http:" one in the Windows window, so the scheme alone cannot tell an
// in-app link from a web address. A click that would open one in a new window (target
// "_blank", Ctrl, Shift or the middle button) loads it in this window instead.
(function () {
  'use strict';
  var bridge = window.__OVRIN_INTERNALS__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  var invoke = bridge.invoke;
  var OPENED_OUTSIDE = ['http:', 'https:', 'mailto:', 'tel:'];
  // Scheme and host of the page, the console's local origin in its window. Compared as text:
  // the origin of a page under a custom scheme (the Linux window's) serialises as "null".
  var ownOrigin = location.protocol + '//' + location.host;

  // The anchor's address resolved against the document. HTML anchors resolve it themselves
  // ("" without an href); SVG anchors expose an animated string to resolve by hand.
  function resolvedHref(anchor) {
    var href = anchor.href;
    if (typeof href === 'string') return href;
    if (href && typeof href.baseVal === 'string' && href.baseVal !== '') {
      try {
        return new URL(href.baseVal, anchor.baseURI).href;
      } catch (e) {
        return '';
      }
    }
    return '';
  }

  function targetOf(anchor) {
    var target = anchor.target;
    if (typeof target === 'string') return target;
    return target && typeof target.baseVal === 'string' ? target.baseVal : '';
  }

  function anchorOf(event) {
    var path = event.composedPath();
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node instanceof Node && String(node.nodeName).toUpperCase() === 'A') {
        anchor = node;
        break;
      }
    }
    return anchor;
  }

  // The address of the anchor the event hit, when it has one.
  function urlOf(anchor) {
    var href = anchor && resolvedHref(anchor);
    if (!href) return null;
    try {
      return new URL(href);
    } catch (e) {
      return null;
    }
  }

  function isOwn(url) {
    return url.protocol + '//' + url.host === ownOrigin;
  }

  // A middle click on an in-app link: the same page in this window.
  window.addEventListener('auxclick', function (event) {
    if (event.defaultPrevented || event.button !== 1) return;
    var url = urlOf(anchorOf(event));
    if (!url || !isOwn(url)) return;
    event.preventDefault();
    location.assign(url.href);
  });

  // Bubble phase on the global scope: handlers of the page run first, and a click they
  // already handled (defaultPrevented) is left alone.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var anchor = anchorOf(event);
    var url = urlOf(anchor);
    if (!url) return;
    if (!(targetOf(anchor) === '_blank' || event.ctrlKey || event.shiftKey)) return;
    if (isOwn(url)) {
      event.preventDefault();
      location.assign(url.href);
      return;
    }
    if (OPENED_OUTSIDE.indexOf(url.protocol) === -1) return;

    event.preventDefault();
    // A refusal or a missing handler has nothing to show the engineer; the click is spent.
    invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
