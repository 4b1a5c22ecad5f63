// Link opener: http, https, mailto and tel links clicked with target "_blank",
// or with Ctrl or Shift held, open in the system's default application.
(function () {
  'use strict';
  var bridge = window.hostBridge;
  if (!bridge) return;

  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];

  function nearestLink(event) {
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) return node;
    }
    return null;
  }

  // Listening on the window in the bubbling phase, so a page handler that
  // cancels the click has already run.
  window.addEventListener('click', function (event) {
    if (event.button !== 0 || event.metaKey || event.altKey || event.defaultPrevented) return;
    var link = nearestLink(event);
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (schemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    bridge.callCommand('plugin:opener|open_url', { url: url.href }).catch(function (error) {
      console.error(error);
    });
  });
})();
