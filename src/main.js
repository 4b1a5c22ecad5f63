'use strict';

// The page shell, loaded last (the page's other scripts only declare what it
// calls): the page's state, its actions and the three roads into them (the
// toolbar, the keys, the menu), and startViewer, which runs once the page is
// parsed. src/README.md names every file of the page.

// Module state.
const callCommand = hostBridge.callCommand;
const appWindow = hostBridge.currentWindow();
let currentFile = null;
let currentMarkdown = null;
let settingsStore = null;
let darkMode = false;
let tocVisible = false;
let tocWidth = 200;
let zoomLevel = 1.0;
const actions = {
  reload: async () => {
    if (!currentFile) return;
    const offset = window.scrollY;
    await loadFile(currentFile);
    window.scrollTo(0, offset);
  },
  escape: () => {
    if (searchOpen) {
      closeSearchBar();
    } else {
      appWindow.closeWindow();
    }
  },
  toggleDarkMode: () => toggleDarkMode(),
  openSearch: () => openSearchBar(),
  searchNext: () => gotoMatch(1),
  searchPrev: () => gotoMatch(-1),
  toggleToc: () => {
    tocVisible = !tocVisible;
    applyToc();
    saveSetting('tocVisible', tocVisible);
  },
  zoomIn: () => zoomIn(),
  zoomOut: () => zoomOut(),
  zoomReset: () => zoomReset(),
  print: () => printPage(),
  exportPdf: () => exportPdf(),
};
let searchOpen = false;
let searchMatches = [];
let currentMatchIndex = -1;
const isMac = navigator.platform.toUpperCase().includes('MAC');

const menuActions = {
  'reload': 'reload',
  'print': 'print',
  'export-pdf': 'exportPdf',
  'search-open': 'openSearch',
  'search-next': 'searchNext',
  'search-prev': 'searchPrev',
  'toggle-dark': 'toggleDarkMode',
  'toggle-toc': 'toggleToc',
  'zoom-in': 'zoomIn',
  'zoom-out': 'zoomOut',
  'zoom-reset': 'zoomReset',
};

const WELCOME_MESSAGE =
  '<h1>Markdown Viewer</h1><p>Žádný soubor — otevřete .md soubor jako argument příkazové řádky nebo double-clickem ve Finderu.</p>';

// Page elements, looked up once.
const contentEl = document.getElementById('content');
const tocPanelEl = document.getElementById('toc-panel');
const tocListEl = document.getElementById('toc-list');
const tocResizerEl = document.getElementById('toc-resizer');
const searchBarEl = document.getElementById('search-bar');
const searchInputEl = document.getElementById('search-input');
const searchCountEl = document.getElementById('search-count');
const hljsThemeEl = document.getElementById('hljs-theme');

document.addEventListener('keydown', handleShortcutKey);
window.addEventListener('DOMContentLoaded', startViewer);

async function startViewer() {
  // The document's path and then its text are first needed once the page is
  // set up; asked for now, they travel while the settings load, and the
  // converter starts meanwhile, as do the reads of its images.
  startConverterWorker();
  const cliFile = callCommand('get_cli_file', {});
  cliFile.catch(() => {});
  const firstText = cliFile.then((path) => (isDocumentPath(path) ? callCommand('read_md_file', { path }) : null));
  const firstRead = Promise.all([cliFile, firstText]);
  // The images' reads go before the title, so that their answers come in
  // ahead of the title's, after which the render starts.
  firstRead.then(([path, text]) => {
    if (text !== null) readImagesAhead(path, text);
  }, () => {});
  // Only a read that succeeded names the window; asked for as soon as the
  // text is in, the title too is set while the settings load.
  const firstTitle = firstRead.then(([path, text]) =>
    (text === null ? null : appWindow.setWindowTitle(documentTitle(path))));
  firstTitle.catch(() => {});
  firstRead.then(([, text]) => startWorkAheadFor(text), () => startConverterWorkersFor(null));
  await initSettings();
  applyTheme();
  contentEl.style.zoom = zoomLevel;
  applyToc();
  initTocResizer();

  for (const button of document.querySelectorAll('#toolbar button[data-action]')) {
    button.addEventListener('click', () => {
      const action = actions[button.dataset.action];
      if (action) action();
    });
  }

  hostBridge.listenEvent('menu-action', (event) => {
    const key = Object.hasOwn(menuActions, event.payload) ? menuActions[event.payload] : undefined;
    if (key) actions[key]();
  });

  searchInputEl.addEventListener('input', () => runSearch(searchInputEl.value));
  searchInputEl.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    gotoMatch(event.shiftKey ? -1 : 1);
  });
  document.getElementById('search-next').addEventListener('click', () => gotoMatch(1));
  document.getElementById('search-prev').addEventListener('click', () => gotoMatch(-1));
  document.getElementById('search-close').addEventListener('click', () => closeSearchBar());

  hostBridge.listenEvent('open-file', (event) => {
    loadFile(event.payload);
  });

  const path = await cliFile;
  if (isDocumentPath(path)) {
    await loadFile(path, { text: firstText, titled: firstTitle });
  } else {
    showMessage(WELCOME_MESSAGE);
  }
}

function isDocumentPath(path) {
  return typeof path === 'string' && path !== '';
}

function handleShortcutKey(event) {
  const mod = event.ctrlKey || (isMac && event.metaKey);
  const shift = event.shiftKey;
  const key = event.key;
  let action = null;
  if (key === 'Escape') {
    action = 'escape';
  } else if ((key === 'f' || key === 'F') && mod && !shift) {
    action = 'openSearch';
  } else if ((key === 'p' || key === 'P') && mod && !shift) {
    action = 'print';
  } else if ((key === 'e' || key === 'E') && mod && !shift) {
    action = 'exportPdf';
  } else if ((key === 'd' || key === 'D') && mod && !shift) {
    action = 'toggleDarkMode';
  } else if ((key === 't' || key === 'T') && mod && !shift) {
    action = 'toggleToc';
  } else if (key === 'F5' || ((key === 'r' || key === 'R') && mod && !shift)) {
    action = 'reload';
  } else if (key === 'F3' || (isMac && key === 'g' && mod)) {
    action = shift ? 'searchPrev' : 'searchNext';
  } else if (key === 'G' && isMac && mod) {
    action = 'searchPrev';
  } else if ((key === '+' || key === '=') && mod) {
    action = 'zoomIn';
  } else if (key === '-' && mod) {
    action = 'zoomOut';
  } else if (key === '0' && mod) {
    action = 'zoomReset';
  }
  if (!action) return;
  event.preventDefault();
  event.stopPropagation();
  actions[action]();
}
