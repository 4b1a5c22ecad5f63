'use strict';

// Settings, theme and zoom: the four values kept in "settings.json", loaded at
// start and saved one at a time, and what applies them to the page.

async function initSettings() {
  try {
    settingsStore = await hostBridge.loadStore('settings.json', { autoSave: true });
    // Asked for all at once (one wait for the host instead of four), taken
    // in order: a failed read still leaves the values before it in force.
    const [dark, toc, width, zoom] = ['darkMode', 'tocVisible', 'tocWidth', 'zoomLevel'].map((key) => {
      const value = Promise.resolve(settingsStore.getValue(key));
      value.catch(() => {});
      return value;
    });
    darkMode = valueOr(await dark, false);
    tocVisible = valueOr(await toc, false);
    tocWidth = valueOr(await width, 200);
    zoomLevel = clampZoom(valueOr(await zoom, 1.0));
  } catch (error) {
    console.error('Nelze načíst nastavení:', error);
  }
}

function valueOr(value, fallback) {
  return value === undefined || value === null ? fallback : value;
}

function saveSetting(key, value) {
  if (settingsStore === null) return;
  try {
    Promise.resolve(settingsStore.setValue(key, value)).catch((error) => {
      console.error('Ukládání nastavení selhalo:', error);
    });
  } catch (error) {
    console.error('Ukládání nastavení selhalo:', error);
  }
}

function applyTheme() {
  document.documentElement.classList.toggle('dark', !!darkMode);
  hljsThemeEl.setAttribute('href', darkMode ? 'lib/github-dark.min.css' : 'lib/github.min.css');
  try {
    Promise.resolve(appWindow.setWindowTheme(darkMode ? 'dark' : 'light')).catch(() => {});
  } catch (_) {
    // The native theme is cosmetic; a failure changes nothing in the page.
  }
}

// The zoom's limits, for a stored value and for a step alike.
function clampZoom(level) {
  return Math.min(3.0, Math.max(0.5, level));
}

function setZoom(level) {
  zoomLevel = clampZoom(Math.floor(level * 10 + 0.5) / 10);
  contentEl.style.zoom = zoomLevel;
  saveSetting('zoomLevel', zoomLevel);
}

async function toggleDarkMode() {
  darkMode = !darkMode;
  applyTheme();
  saveSetting('darkMode', darkMode);
  if (typeof currentMarkdown === 'string' && currentMarkdown !== '' &&
      contentEl.ownerDocument.querySelector('.mermaid')) {
    const offset = window.scrollY;
    await renderMarkdown(currentMarkdown);
    window.scrollTo(0, offset);
  }
}

function zoomIn() {
  setZoom(zoomLevel + 0.1);
}

function zoomOut() {
  setZoom(zoomLevel - 0.1);
}

function zoomReset() {
  setZoom(1.0);
}
