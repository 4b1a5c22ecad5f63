// The shell services an application can add. Core services (window, event, …)
// are part of every application; these four are added by the host.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "shell/app.h"

namespace shell {

// Opens http, https, mailto and tel links in the system's default application,
// within the URL scope granted to "opener".
Plugin opener_plugin();

// Key-value stores kept as JSON files in the application data folder.
Plugin store_plugin();

// Native save and message dialogs; the dialog bridge script shows the page's
// alert and confirm as message dialogs too.
Plugin dialog_plugin();

// Which aspects of a window's state are saved and restored.
enum WindowStateFlags : std::uint32_t {
  kStateSize = 1 << 0,
  kStatePosition = 1 << 1,
  kStateMaximized = 1 << 2,
  kStateVisible = 1 << 3,
  kStateDecorations = 1 << 4,
  kStateFullscreen = 1 << 5,
  kStateAll = 0x3f,
};

struct WindowStateSettings {
  std::uint32_t state_flags = kStateAll;
  std::set<std::string> denylist;            // windows not tracked
  std::set<std::string> skip_initial_state;  // windows whose saved state is not applied
  std::string filename = ".window-state.json";
};

// Saves window size, position and state to a file in the config folder and
// applies it when a window is created.
Plugin window_state_plugin(WindowStateSettings settings);

}  // namespace shell
