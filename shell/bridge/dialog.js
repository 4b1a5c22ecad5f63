// Dialog bridge: native save and message dialogs on `hostBridge`, and the
// page's alert and confirm answered by native boxes.
(function () {
  'use strict';
  var bridge = window.hostBridge;
  if (!bridge) return;
  var invoke = bridge.callCommand;

  function optionText(value) {
    return value === undefined || value === null ? null : String(value);
  }

  function save(options) {
    options = options || {};
    return invoke('plugin:dialog|save', {
      options: {
        title: optionText(options.title),
        defaultPath: optionText(options.defaultPath),
        filters: Array.isArray(options.filters) ? options.filters : []
      }
    });
  }

  function message(text, options) {
    if (typeof options === 'string') options = { title: options };
    options = options || {};
    return invoke('plugin:dialog|message', {
      message: String(text),
      title: optionText(options.title),
      kind: optionText(options.kind),
      buttons: options.buttons === undefined ? null : options.buttons
    });
  }

  function ask(text, options) {
    if (typeof options === 'string') options = { title: options };
    return message(text, Object.assign({}, options, { buttons: 'YesNo' }));
  }

  function confirm(text, options) {
    if (typeof options === 'string') options = { title: options };
    return message(text, Object.assign({}, options, { buttons: 'OkCancel' }));
  }

  function alertText(value) {
    return value === undefined ? '' : String(value);
  }

  Object.defineProperty(bridge, 'dialog', {
    value: Object.freeze({ save: save, message: message, ask: ask, confirm: confirm }),
    writable: false, configurable: false, enumerable: true
  });
  bridge.showSaveDialog = save;
  bridge.showMessageDialog = message;

  // The box is shown by the host; alert itself returns at once.
  window.alert = function (text) {
    message(alertText(text)).catch(function (error) { console.error(error); });
  };
  // Answers with a promise of the user's choice instead of blocking the page.
  window.confirm = function (text) {
    return confirm(alertText(text));
  };
})();
