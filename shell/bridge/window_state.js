// Window-state bridge: the window-state service's commands.
(function () {
  'use strict';
  var bridge = window.hostBridge;
  if (!bridge) return;
  var invoke = bridge.callCommand;
  var ALL = 0x3f;

  Object.defineProperty(bridge, 'windowState', {
    value: Object.freeze({
      StateFlags: Object.freeze({
        SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: ALL
      }),
      filename: function () { return invoke('plugin:window-state|filename', {}); },
      saveWindowState: function (flags) {
        return invoke('plugin:window-state|save_window_state', { flags: flags === undefined ? ALL : flags });
      },
      restoreState: function (label, flags) {
        return invoke('plugin:window-state|restore_state', {
          label: String(label), flags: flags === undefined ? ALL : flags
        });
      }
    }),
    writable: false, configurable: false, enumerable: true
  });
})();
