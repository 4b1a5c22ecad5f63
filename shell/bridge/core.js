// Core bridge: builds the page's global `hostBridge` with the shell's core
// services (commands, local-file URLs, events, the page's window).
(function () {
  'use strict';
  if (window.hostBridge) return;
  var ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hostIpc;
  var own = window.__hostBridgeWindow || { label: 'main', token: '' };
  delete window.__hostBridgeWindow;

  var parseJson = JSON.parse;

  // Every answer is one text: "S" and a text the command answered, or "J"
  // and a JSON envelope; the promise settles with exactly the host's value, a
  // rejection value being the error text itself.
  function unwrap(text) {
    if (text.charCodeAt(0) === 0x53) return text.slice(1);
    var envelope = parseJson(text.slice(1));
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  }

  function invoke(cmd, args) {
    if (!ipc) return Promise.reject('the host bridge is not available');
    var message = { cmd: String(cmd), token: own.token };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      var view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message.bytes = Array.from(view);
    } else {
      message.args = args === undefined ? {} : args;
    }
    return ipc.postMessage(message).then(unwrap);
  }

  function localFileUrl(path) {
    return 'asset://localhost/' + encodeURIComponent(String(path));
  }

  var listeners = new Map();
  var nextListener = 1;

  function listen(event, handler) {
    var id = nextListener++;
    listeners.set(id, { event: String(event), handler: handler });
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(function () {
      return function unlisten() {
        listeners.delete(id);
        return invoke('plugin:event|unlisten', { event: String(event), eventId: id });
      };
    }, function (error) {
      listeners.delete(id);
      throw error;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
  }

  // Called by the host for every event sent to this page.
  function deliver(event, payload) {
    listeners.forEach(function (entry, id) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function windowHandle(label) {
    return Object.freeze({
      label: label,
      setWindowTitle: function (title) { return invoke('plugin:window|set_title', { label: label, value: String(title) }); },
      setWindowTheme: function (theme) { return invoke('plugin:window|set_theme', { label: label, value: theme === undefined ? null : theme }); },
      closeWindow: function () { return invoke('plugin:window|close', { label: label }); },
      title: function () { return invoke('plugin:window|title', { label: label }); },
      theme: function () { return invoke('plugin:window|theme', { label: label }); },
      listen: function (event, handler) { return listen(event, handler); }
    });
  }

  var current = windowHandle(own.label);
  var bridge = {
    core: Object.freeze({ invoke: invoke, localFileUrl: localFileUrl }),
    event: Object.freeze({ listen: listen, emit: emit }),
    window: Object.freeze({
      currentWindow: function () { return current; },
      getAllWindows: function () {
        return invoke('plugin:window|get_all_windows', {}).then(function (labels) { return labels.map(windowHandle); });
      }
    }),
    callCommand: invoke,
    listenEvent: listen,
    emitEvent: emit,
    localFileUrl: localFileUrl,
    currentWindow: function () { return current; }
  };

  Object.defineProperty(window, '__hostBridgeInternal', { value: Object.freeze({ emit: deliver }) });
  Object.defineProperty(window, 'hostBridge', { value: bridge, writable: false, configurable: false, enumerable: true });
})();
