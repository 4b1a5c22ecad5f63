// Store bridge: key-value stores kept by the host as JSON files.
(function () {
  'use strict';
  var bridge = window.hostBridge;
  if (!bridge) return;
  var invoke = bridge.callCommand;

  function storeHandle(rid) {
    function call(command, args) {
      return invoke('plugin:store|' + command, Object.assign({ rid: rid }, args));
    }
    return Object.freeze({
      rid: rid,
      // Resolves to the stored value, or to undefined when the key is absent.
      getValue: function (key) {
        return call('get', { key: String(key) }).then(function (answer) {
          return answer[1] ? answer[0] : undefined;
        });
      },
      setValue: function (key, value) {
        return call('set', { key: String(key), value: value === undefined ? null : value });
      },
      has: function (key) { return call('has', { key: String(key) }); },
      delete: function (key) { return call('delete', { key: String(key) }); },
      clear: function () { return call('clear', {}); },
      reset: function () { return call('reset', {}); },
      keys: function () { return call('keys', {}); },
      values: function () { return call('values', {}); },
      entries: function () { return call('entries', {}); },
      length: function () { return call('length', {}); },
      reload: function () { return call('reload', {}); },
      save: function () { return call('save', {}); }
    });
  }

  // options.autoSave: true (save shortly after each change), false, or a delay in ms.
  bridge.loadStore = function (fileName, options) {
    return invoke('plugin:store|load', { path: String(fileName), options: options || {} })
      .then(storeHandle);
  };
  bridge.getStore = function (fileName) {
    return invoke('plugin:store|get_store', { path: String(fileName) }).then(function (rid) {
      return rid === null ? null : storeHandle(rid);
    });
  };
})();
