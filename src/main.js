'use strict';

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
const TITLE_SUFFIX = ' — Markdown Viewer';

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

// ---------------------------------------------------------------- shell

async function startViewer() {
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

  const path = await callCommand('get_cli_file', {});
  if (typeof path === 'string' && path !== '') {
    await loadFile(path);
  } else {
    showMessage(WELCOME_MESSAGE);
  }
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

// ---------------------------------------------------------------- settings, theme, zoom

async function initSettings() {
  try {
    settingsStore = await hostBridge.loadStore('settings.json', { autoSave: true });
    darkMode = valueOr(await settingsStore.getValue('darkMode'), false);
    tocVisible = valueOr(await settingsStore.getValue('tocVisible'), false);
    tocWidth = valueOr(await settingsStore.getValue('tocWidth'), 200);
    zoomLevel = valueOr(await settingsStore.getValue('zoomLevel'), 1.0);
    zoomLevel = Math.min(3.0, Math.max(0.5, zoomLevel));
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

function setZoom(level) {
  zoomLevel = Math.min(3.0, Math.max(0.5, Math.floor(level * 10 + 0.5) / 10));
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

// ---------------------------------------------------------------- loading and rendering

const mimeByExt = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  svg: 'image/svg+xml',
  webp: 'image/webp',
  bmp: 'image/bmp',
};

const SKIPPED_IMAGE_PREFIXES = ['http:', 'https:', 'data:', 'file:', 'blob:', 'asset:', 'mailto:', '//', '/', '#'];

// Ids of the page's own elements and names of the globals it looks up: a
// document must not reuse them (an id or name attribute in the document would
// catch the page's #id style rules, or stand in for a library not loaded yet).
const RESERVED_NAMES = new Set([
  'toolbar', 'toc-panel', 'toc-title', 'toc-list', 'toc-resizer', 'search-bar', 'search-input',
  'search-count', 'search-prev', 'search-next', 'search-close', 'content', 'hljs-theme',
  'hostBridge', '__hostBridgeInternal', 'webkit', 'marked', 'hljs', 'mermaid', 'DOMPurify',
  'parseMarkdownInBlocks', 'markdownRanges',
]);

// Bumped by every render; a render whose number is no longer current has been
// overtaken and leaves the page alone.
let renderGeneration = 0;

async function loadFile(path) {
  try {
    const text = await callCommand('read_md_file', { path });
    currentFile = path;
    currentMarkdown = text;
    const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
    const title = name + TITLE_SUFFIX;
    document.title = title;
    await appWindow.setWindowTitle(title);
    await renderMarkdown(text);
  } catch (error) {
    showMessage('<h1>Soubor nelze načíst</h1><p>' + escapeHtml(String(error)) + '</p>');
  }
}

function showMessage(html) {
  // A message replaces the document, so nothing may keep pointing at it.
  renderGeneration++;
  const message = document.createElement('div');
  message.className = 'viewer-message';
  message.innerHTML = html;
  contentEl.replaceChildren(message);
  tocListEl.replaceChildren();
  searchMatches = [];
  currentMatchIndex = -1;
  updateSearchCount();
}

function escapeHtml(text) {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

async function renderMarkdown(markdown) {
  const generation = ++renderGeneration;
  const current = () => generation === renderGeneration;
  markStep(null);
  try {
    // A byte-order mark would turn the first line's heading into a paragraph.
    const source = typeof markdown === 'string' && markdown.startsWith('\uFEFF') ? markdown.slice(1) : markdown;
    // The long steps go back to the page's event loop now and then, so that
    // the window keeps painting and answering while a large document renders.
    let html = await convertMarkdown(source, current);
    if (!current()) return;
    markStep('converter');
    if (html.length >= HIGHLIGHT_WARM_UP_MIN && typeof hljs !== 'undefined') {
      startWorkers('highlightWorkers', 'highlight_worker.js', HIGHLIGHT_WORKER_COUNT);
    }
    html = numberHeadings(html);
    markStep('heading ids');
    const pieces = await sanitizeHtml(html, current);
    if (!current()) return;
    markStep('sanitizer');
    // The highlighter's work on the code's text starts now, in the
    // background; its results are applied at the highlighting step.
    const highlighting = typeof hljs !== 'undefined' ? prepareHighlighting(pieces) : null;
    await showPieces(pieces, current);
    if (!current()) return;
    markStep('DOM insertion');

    if (currentFile) {
      await embedRelativeImages(currentFile, current);
      if (!current()) return;
    }
    markStep('images');

    for (const code of contentEl.querySelectorAll('pre > code.language-mermaid')) {
      const diagram = document.createElement('div');
      diagram.className = 'mermaid';
      diagram.textContent = code.textContent;
      code.parentElement.replaceWith(diagram);
    }

    if (typeof hljs !== 'undefined') {
      await highlightCodeBlocks(contentEl, current, highlighting);
      if (!current()) return;
    }
    markStep('highlighting');

    if (contentEl.querySelector('.mermaid')) {
      let waited = 0;
      while (!isMermaidLoaded() && waited < 5000) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        waited += 50;
      }
      if (!current()) return;
      if (isMermaidLoaded()) {
        try {
          mermaid.initialize({
            startOnLoad: false,
            theme: darkMode ? 'dark' : 'default',
            securityLevel: 'strict',
            htmlLabels: false,
            flowchart: { htmlLabels: false },
          });
          await mermaid.run({ querySelector: '.mermaid' });
        } catch (error) {
          if (!current()) return;
          console.error('Mermaid render error:', error);
        }
        if (!current()) return;
      }
    }
  } catch (error) {
    if (!current()) return;
    console.error('Error rendering markdown:', error);
    const message = error && error.message !== undefined ? error.message : error;
    contentEl.innerHTML = '<h1>Chyba při zpracování markdownu</h1><p>' + escapeHtml(String(message)) + '</p>';
  }
  if (current()) markStep('diagrams');
  buildToc();
  searchMatches = [];
  currentMatchIndex = -1;
  updateSearchCount();
  if (current()) markStep('table of contents');
}

// The timeline of the latest render, for measuring: a performance mark
// "render:" + step as each step ends; null clears them as a render starts.
function markStep(step) {
  if (step === null) {
    performance.clearMarks();
    performance.mark('render:start');
  } else {
    performance.mark('render:' + step);
  }
}

function nextTask() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function isMermaidLoaded() {
  return typeof window.mermaid === 'object' && window.mermaid !== null &&
    typeof window.mermaid.run === 'function';
}

// Gives every heading of the form <hN ...>text</hN> on one line the id
// "heading-K", K counted from 0, dropping its other attributes: exactly the
// matches of /<h([1-6])(?:\s[^>]*)?>(.+?)<\/h\1>/gi, found in one pass. The
// expression itself retries the rest of the line for every unclosed heading
// tag, which is quadratic on a long line of them.
function numberHeadings(html) {
  const open = /<h([1-6])/gi;
  const closers = {};
  const lineBreak = /[\n\r\u2028\u2029]/g;
  let lineBreakFrom = -1;
  let lineBreakAt = -1;
  let gtFrom = -1;
  let gtAt = -1;
  const nextLineBreak = (from) => {
    if (from > lineBreakAt || lineBreakFrom < 0 || from < lineBreakFrom) {
      lineBreak.lastIndex = from;
      const m = lineBreak.exec(html);
      lineBreakFrom = from;
      lineBreakAt = m ? m.index : html.length;
    }
    return lineBreakAt;
  };
  const nextGt = (from) => {
    if (from > gtAt || gtFrom < 0 || from < gtFrom) {
      const i = html.indexOf('>', from);
      gtFrom = from;
      gtAt = i < 0 ? Infinity : i;
    }
    return gtAt;
  };
  const nextCloser = (level, from) => {
    let c = closers[level];
    if (!c) c = closers[level] = { re: new RegExp('</h' + level + '>', 'gi'), from: -1, at: -1 };
    if (from > c.at || c.from < 0 || from < c.from) {
      c.re.lastIndex = from;
      const m = c.re.exec(html);
      c.from = from;
      c.at = m ? m.index : Infinity;
    }
    return c.at;
  };

  let out = '';
  let copied = 0;
  let count = 0;
  let m;
  while ((m = open.exec(html))) {
    const start = m.index;
    const level = m[1];
    const after = start + 3;
    let tagEnd;
    if (html[after] === '>') {
      tagEnd = after;
    } else if (after < html.length && /\s/.test(html[after])) {
      tagEnd = nextGt(after + 1);
      if (tagEnd === Infinity) continue;
    } else {
      continue;
    }
    const textStart = tagEnd + 1;
    const closeAt = nextCloser(level, textStart + 1);
    if (closeAt === Infinity || nextLineBreak(textStart) < closeAt) continue;
    out += html.slice(copied, start) + '<h' + level + ' id="heading-' + count + '">' +
      html.slice(textStart, closeAt) + '</h' + level + '>';
    count++;
    copied = closeAt + 5;
    open.lastIndex = copied;
  }
  return out + html.slice(copied);
}

// ---------------------------------------------------------------- conversion

// Texts shorter than this convert here at once; longer ones in workers, in
// ranges, so that the window keeps answering while they convert. (Some
// texts take the converter time quadratic in the length of one paragraph:
// long lines full of links, for instance. Here they could hold the window
// for at most about a second.)
const WORKER_CONVERSION_MIN = 32 * 1024;
const CONVERTER_WORKER_COUNT = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
let conversionJob = 0;

// The HTML of one marked.parse of the text (parseMarkdownInBlocks). null
// when the render is no longer current.
async function convertMarkdown(source, current, options) {
  const min = options && options.workerMin !== undefined ? options.workerMin : WORKER_CONVERSION_MIN;
  if (typeof source !== 'string' || source.length < min) return parseMarkdownInBlocks(source);
  const workers = startWorkers('converterWorkers', 'markdown_worker.js', CONVERTER_WORKER_COUNT);
  const ranges = workers.length > 0 ? markdownRanges.planRanges(source, workers.length, options) : null;
  if (ranges === null) return parseMarkdownInBlocks(source);
  try {
    return await convertInWorkers(workers, ranges, ++conversionJob);
  } catch (_) {
    // A worker that failed (or was taken by a newer render): convert here,
    // where a real fault of the converter throws as it would have.
    if (!current()) return null;
    return parseMarkdownInBlocks(source);
  }
}

async function convertInWorkers(workers, ranges, job) {
  const { mergeLinks, sameFlags, START_FLAGS } = markdownRanges;
  const lists = await Promise.all(ranges.map((range, i) =>
    askWorker(workers[i], { op: 'blocks', job, range }).then((reply) => reply.links)));
  const links = mergeLinks(lists);
  const first = await Promise.all(ranges.map((_, i) =>
    askWorker(workers[i], { op: 'finish', job, links, flags: START_FLAGS })));
  let flags = START_FLAGS;
  let html = '';
  for (let i = 0; i < ranges.length; i++) {
    let done = first[i];
    if (!sameFlags(flags, START_FLAGS)) {
      done = await askWorker(workers[i], { op: 'finish', job, links, flags });
    }
    html += done.html;
    flags = done.flags;
  }
  return html;
}

// ---------------------------------------------------------------- workers

const workerPools = { converterWorkers: null, highlightWorkers: null };
let workerRequestId = 0;
// For each worker, what fails its unanswered requests.
const unanswered = new Map();

// The pool of that name, started on first use; empty where workers cannot
// start (the work is then done here). Each render asks a pool for work once,
// so a pool with requests still unanswered is busy for a render that a newer
// one has overtaken; it could stay busy for a long time (some texts take the
// converter hours), so it is stopped and a fresh one started.
function startWorkers(pool, script, count) {
  if (workerPools[pool] !== null && workerPools[pool].some((w) => unanswered.get(w)?.size > 0)) {
    stopWorkers(pool);
  }
  if (workerPools[pool] !== null) return workerPools[pool];
  const workers = [];
  try {
    for (let i = 0; i < count; i++) workers.push(new Worker(script));
  } catch (_) {
    for (const w of workers) w.terminate();
    workers.length = 0;
  }
  workerPools[pool] = workers;
  return workers;
}

// Ends the pool's workers; their unanswered requests reject. The next use
// starts new ones.
function stopWorkers(pool) {
  const workers = workerPools[pool];
  workerPools[pool] = null;
  for (const worker of workers || []) {
    worker.terminate();
    for (const fail of Array.from(unanswered.get(worker) || [])) fail(new Error('the worker was stopped'));
    unanswered.delete(worker);
  }
}

// One request to a worker: its answer, or a rejection when it answers an
// error, fails or is stopped.
function askWorker(worker, message) {
  const id = ++workerRequestId;
  return new Promise((resolve, reject) => {
    if (!unanswered.has(worker)) unanswered.set(worker, new Set());
    const fail = (error) => {
      finish();
      reject(error);
    };
    unanswered.get(worker).add(fail);
    const onMessage = (event) => {
      if (!event.data || event.data.id !== id) return;
      finish();
      if (event.data.error !== undefined) {
        reject(new Error(event.data.error));
      } else {
        resolve(event.data);
      }
    };
    const onError = (event) => {
      event.preventDefault();
      finish();
      reject(new Error(event.message));
    };
    const finish = () => {
      worker.removeEventListener('message', onMessage);
      worker.removeEventListener('error', onError);
      const pending = unanswered.get(worker);
      if (pending) pending.delete(fail);
    };
    worker.addEventListener('message', onMessage);
    worker.addEventListener('error', onError);
    worker.postMessage({ ...message, id });
  });
}

// ---------------------------------------------------------------- cleaning

// Removes what can run script or navigate to it, and keeps every other piece
// of the document's markup. The page cleans in place (sanitizeHtml); as one
// call on a text, the same settings answer the same nodes as a fragment.
const PURIFY_CONFIG = Object.freeze({
  RETURN_DOM_FRAGMENT: true,
  // A leading <style> (or other head-only element) would otherwise move to
  // the parse's head and be lost.
  FORCE_BODY: true,
  // Comments are kept; without a second parse they cannot turn into markup.
  ADD_TAGS: ['#comment'],
  SAFE_FOR_XML: false,
  ADD_ATTR: ['target'],
  // Any scheme except the ones that run script (javascript:, vbscript:) and
  // data: outside images and media.
  ALLOW_UNKNOWN_PROTOCOLS: true,
});

let purifyConfigured = false;
// Names of unknown elements kept so far in the current cleaning.
let purifyKeptTags = new Set();

function configurePurify() {
  if (purifyConfigured) return;
  DOMPurify.addHook('uponSanitizeElement', (node, data) => {
    // Elements the engine does not know, and custom elements (the page
    // defines none), are inert; keep them, their attributes checked as usual.
    // Once kept, a name stays allowed for the rest of the cleaning.
    if (data.allowedTags[data.tagName]) return;
    if (purifyKeptTags.has(data.tagName) ||
        (node.nodeType === Node.ELEMENT_NODE && node.namespaceURI === 'http://www.w3.org/1999/xhtml' &&
         (node instanceof HTMLUnknownElement ||
          (data.tagName.includes('-') && Object.getPrototypeOf(node) === HTMLElement.prototype)))) {
      data.allowedTags[data.tagName] = true;
      purifyKeptTags.add(data.tagName);
    }
  });
  DOMPurify.addHook('uponSanitizeAttribute', (_node, data) => {
    if ((data.attrName === 'id' || data.attrName === 'name') && RESERVED_NAMES.has(data.attrValue)) {
      data.keepAttr = false;
    }
  });
  purifyConfigured = true;
}

// The cleaned HTML as a list of pieces (elements of an inert document whose
// children, in order, are the document's nodes), the same nodes that one
// DOMPurify.sanitize(html, PURIFY_CONFIG) answers. The text is parsed as
// the sanitizer parses it, then cleaned in slices of its top-level nodes
// (the sanitizer walks each node on its own, so slices change nothing),
// going back to the event loop between slices. Inserting the sanitizer's own
// tree, rather than its serialisation, leaves no second parse in which
// markup could change meaning. null when the render is no longer current.
async function sanitizeHtml(html, current, options) {
  configurePurify();
  const sliceNodes = options && options.sliceNodes !== undefined ? options.sliceNodes : 200;
  const doc = new DOMParser().parseFromString('<remove></remove>' + (html ? html : '<!-->'), 'text/html');
  const body = doc.body;
  body.removeChild(body.firstChild);
  const kept = new Set();
  const pieces = [];
  let sliceStart = performance.now();
  while (body.firstChild) {
    const piece = doc.createElement('div');
    for (let n = 0; n < sliceNodes && body.firstChild; n++) piece.appendChild(body.firstChild);
    purifyKeptTags = kept;
    DOMPurify.sanitize(piece, { ...PURIFY_CONFIG, IN_PLACE: true });
    pieces.push(piece);
    if (performance.now() - sliceStart > 40) {
      await nextTask();
      if (!current()) return null;
      sliceStart = performance.now();
    }
  }
  return pieces;
}

// Puts the pieces' nodes in place of the content, a slice at a time, so that
// the engine lays the document out while it is being inserted and the first
// screen shows early. Slices of about 50 ms of insertion cost about as much
// in all as one insertion (smaller ones make the engine lay out the growing
// content too often).
async function showPieces(pieces, current) {
  let first = true;
  let sliceStart = performance.now();
  for (const piece of pieces) {
    if (first) {
      contentEl.replaceChildren(...piece.childNodes);
      first = false;
    } else {
      contentEl.append(...piece.childNodes);
    }
    if (performance.now() - sliceStart > 50) {
      await nextTask();
      if (!current()) return;
      sliceStart = performance.now();
    }
  }
  if (first) contentEl.replaceChildren();
}

async function embedRelativeImages(file, current) {
  const folder = documentFolder(file);
  const images = [];
  for (const img of contentEl.querySelectorAll('img')) {
    const src = img.getAttribute('src');
    if (!src) continue;
    const lower = src.toLowerCase();
    if (SKIPPED_IMAGE_PREFIXES.some((prefix) => lower.startsWith(prefix))) continue;
    const relative = src.startsWith('./') ? src.slice(2) : src;
    const fullPath = folder + '/' + decodePercent(relative);
    img.src = hostBridge.localFileUrl(fullPath);
    images.push({ img, fullPath });
  }
  await Promise.all(images.map(async ({ img, fullPath }) => {
    const dot = fullPath.lastIndexOf('.');
    const ext = dot < 0 ? '' : fullPath.slice(dot + 1).toLowerCase();
    const mime = Object.hasOwn(mimeByExt, ext) ? mimeByExt[ext] : 'application/octet-stream';
    try {
      const base64 = await callCommand('read_file_base64', { path: fullPath });
      if (current()) img.src = 'data:' + mime + ';base64,' + base64;
    } catch (error) {
      if (current()) console.error('Obrázek nelze inline pro tisk:', fullPath, error);
    }
  }));
}

// The folder of a path; "." for a bare file name, which is relative to the
// working folder.
function documentFolder(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? '.' : path.slice(0, cut);
}

// The converter writes spaces and non-ASCII letters of a source as UTF-8
// percent-escapes; the file on disk has the letters themselves.
function decodePercent(text) {
  try {
    return decodeURIComponent(text);
  } catch (_) {
    return text;
  }
}

// ---------------------------------------------------------------- highlighting

const HIGHLIGHT_WORKER_COUNT = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
// Characters of code, in named-language equivalents, below which the blocks
// are highlighted here; detecting the language costs about this many times
// a highlight with a named one.
const HIGHLIGHT_WORKER_MIN = 64 * 1024;
const AUTO_DETECT_COST = 50;
// HTML this long starts the highlighting workers once it is converted (not
// sooner: they would compete with the converter's), so that they are ready
// by the time its code is clean.
const HIGHLIGHT_WARM_UP_MIN = 256 * 1024;

// Starts the highlighter's work on the text of the code blocks in the
// pieces (for a block that names no language, every grammar is tried) in
// background workers running the same highlighter: the jobs, which block
// each belongs to, and a promise of the results in the order of the jobs.
function prepareHighlighting(pieces) {
  const jobs = [];
  const jobOf = new Map();
  for (const piece of pieces) {
    for (const code of piece.querySelectorAll('pre code')) {
      const language = workerLanguage(code);
      if (language === null) continue;
      jobOf.set(code, jobs.length);
      jobs.push({ text: code.textContent, language });
    }
  }
  // Little work is done here sooner than a worker would even start.
  let cost = 0;
  for (const job of jobs) cost += job.text.length * (job.language ? 1 : AUTO_DETECT_COST);
  if (cost < HIGHLIGHT_WORKER_MIN) return { jobs: [], jobOf: new Map(), results: Promise.resolve([]) };
  return { jobs, jobOf, results: highlightInWorkers(jobs) };
}

// hljs.highlightElement on every code block, in document order. A block
// whose worker result is there, for the text and language it still has, is
// finished here exactly as highlightElement finishes its own work; any other
// block (changed since, or one it would warn about or skip) goes to
// highlightElement itself. prepared: what prepareHighlighting started for the
// render's pieces.
async function highlightCodeBlocks(root, current, prepared) {
  const blocks = Array.from(root.querySelectorAll('pre code'));
  const { jobs, jobOf } = prepared;
  const results = await prepared.results;
  if (!current()) return;
  let sliceStart = performance.now();
  for (const code of blocks) {
    if (performance.now() - sliceStart > 50) {
      await nextTask();
      if (!current()) return;
      sliceStart = performance.now();
    }
    const job = jobOf.get(code);
    const result = job === undefined ? null : results[job];
    if (result && code.children.length === 0 && !code.dataset.highlighted &&
        code.textContent === jobs[job].text && workerLanguage(code) === jobs[job].language) {
      applyHighlight(code, jobs[job].language, result);
    } else {
      hljs.highlightElement(code);
    }
  }
}

// The language highlightElement would use for the block when a worker can do
// the same: the name from its language- class when the highlighter knows it,
// "" when it names none and is to be detected, null otherwise.
function workerLanguage(code) {
  if (code.dataset.highlighted || code.children.length > 0) return null;
  const classes = code.className + ' ' + (code.parentNode ? code.parentNode.className : '');
  const match = /\blang(?:uage)?-([\w-]+)\b/i.exec(classes);
  if (match) return hljs.getLanguage(match[1]) ? match[1] : null;
  const named = classes.split(/\s+/).find((c) => /^(no-?highlight)$/i.test(c) || hljs.getLanguage(c));
  return named === undefined ? '' : null;
}

let highlightAliases = null;

// Alias to language name, as the highlighter registers them.
function languageOfAlias(alias) {
  if (highlightAliases === null) {
    highlightAliases = Object.create(null);
    for (const name of hljs.listLanguages()) {
      for (const a of hljs.getLanguage(name).aliases || []) highlightAliases[a.toLowerCase()] = name;
    }
  }
  return highlightAliases[alias];
}

function applyHighlight(code, language, result) {
  code.innerHTML = result.value;
  code.dataset.highlighted = 'yes';
  code.classList.add('hljs');
  code.classList.add('language-' + ((language && languageOfAlias(language)) || result.language));
  code.result = { language: result.language, re: result.relevance, relevance: result.relevance };
  if (result.secondBest) {
    code.secondBest = { language: result.secondBest.language, relevance: result.secondBest.relevance };
  }
}

// Results in the order of jobs; null where a worker failed (that block is
// then highlighted here).
async function highlightInWorkers(jobs) {
  const workers = startWorkers('highlightWorkers', 'highlight_worker.js', HIGHLIGHT_WORKER_COUNT);
  const results = new Array(jobs.length).fill(null);
  if (workers.length === 0) return results;
  const parts = workers.map(() => ({ indexes: [], jobs: [] }));
  jobs.forEach((job, i) => {
    const part = parts[i % workers.length];
    part.indexes.push(i);
    part.jobs.push(job);
  });
  await Promise.all(workers.map(async (worker, w) => {
    if (parts[w].jobs.length === 0) return;
    try {
      const reply = await askWorker(worker, { jobs: parts[w].jobs });
      reply.results.forEach((r, k) => { results[parts[w].indexes[k]] = r; });
    } catch (_) {
      // Those blocks are highlighted here.
    }
  }));
  return results;
}

// ---------------------------------------------------------------- search

function openSearchBar() {
  searchOpen = true;
  searchBarEl.classList.remove('hidden');
  searchInputEl.focus();
  searchInputEl.select();
  if (searchInputEl.value) runSearch(searchInputEl.value);
}

function closeSearchBar() {
  searchOpen = false;
  searchBarEl.classList.add('hidden');
  clearHighlights();
  searchMatches = [];
  currentMatchIndex = -1;
  updateSearchCount();
}

function clearHighlights() {
  // Each parent is normalised once, after all its marks are gone: the same
  // tree as normalising after every mark, without going over a long
  // paragraph once per match.
  const parents = new Set();
  for (const mark of contentEl.querySelectorAll('mark.search-highlight')) {
    const parent = mark.parentNode;
    parent.replaceChild(document.createTextNode(mark.textContent), mark);
    parents.add(parent);
  }
  for (const parent of parents) parent.normalize();
}

function runSearch(query) {
  clearHighlights();
  searchMatches = [];
  currentMatchIndex = -1;
  if (query) {
    const needle = query.toLowerCase();
    const nodes = [];
    const walker = document.createTreeWalker(contentEl, NodeFilter.SHOW_TEXT, {
      acceptNode: (node) => (node.parentElement && node.parentElement.closest('svg')
        ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
    });
    while (walker.nextNode()) nodes.push(walker.currentNode);
    for (const node of nodes) {
      const text = node.nodeValue;
      const lower = text.toLowerCase();
      let at = lower.indexOf(needle);
      if (at < 0) continue;
      const pieces = document.createDocumentFragment();
      let last = 0;
      while (at >= 0) {
        if (at > last) pieces.appendChild(document.createTextNode(text.slice(last, at)));
        const mark = document.createElement('mark');
        mark.className = 'search-highlight';
        mark.textContent = text.slice(at, at + needle.length);
        pieces.appendChild(mark);
        last = at + needle.length;
        at = lower.indexOf(needle, last);
      }
      if (last < text.length) pieces.appendChild(document.createTextNode(text.slice(last)));
      node.parentNode.replaceChild(pieces, node);
    }
    searchMatches = Array.from(contentEl.querySelectorAll('mark.search-highlight'));
    if (searchMatches.length > 0) setCurrentMatch(0);
  }
  updateSearchCount();
}

function gotoMatch(delta) {
  if (!searchOpen) {
    openSearchBar();
    return;
  }
  if (searchMatches.length === 0) return;
  const n = searchMatches.length;
  setCurrentMatch((currentMatchIndex + delta + n) % n);
  updateSearchCount();
}

function setCurrentMatch(index) {
  if (currentMatchIndex >= 0 && currentMatchIndex < searchMatches.length) {
    searchMatches[currentMatchIndex].classList.remove('current');
  }
  currentMatchIndex = index;
  const match = searchMatches[index];
  match.classList.add('current');
  match.scrollIntoView({ block: 'center', behavior: 'smooth' });
}

function updateSearchCount() {
  if (searchMatches.length > 0) {
    searchCountEl.textContent = (currentMatchIndex + 1) + '/' + searchMatches.length;
  } else {
    searchCountEl.textContent = searchInputEl.value ? '0/0' : '';
  }
}

// ---------------------------------------------------------------- table of contents

function buildToc() {
  tocListEl.replaceChildren();
  for (const heading of contentEl.querySelectorAll(':scope > h1, :scope > h2, :scope > h3, :scope > h4, :scope > h5, :scope > h6')) {
    const item = document.createElement('li');
    const text = heading.textContent;
    item.textContent = text;
    item.title = text;
    item.dataset.level = heading.tagName.slice(1);
    item.addEventListener('click', () => {
      const id = heading.id;
      const target = id ? document.getElementById(id) : null;
      if (!target) return;
      const raw = getComputedStyle(document.documentElement).getPropertyValue('--toolbar-h');
      const toolbarHeight = parseFloat(raw) || 42;
      const top = target.getBoundingClientRect().top + window.scrollY - toolbarHeight - 8;
      window.scrollTo({ top, behavior: 'smooth' });
    });
    tocListEl.appendChild(item);
  }
}

function applyToc() {
  tocPanelEl.classList.toggle('hidden', !tocVisible);
  tocPanelEl.style.width = tocWidth + 'px';
  tocResizerEl.style.left = (tocWidth - 2) + 'px';
  if (tocVisible) {
    document.body.style.paddingLeft = tocWidth + 'px';
  } else {
    document.body.style.removeProperty('padding-left');
  }
}

function initTocResizer() {
  tocResizerEl.addEventListener('mousedown', (event) => {
    event.preventDefault();
    const onMove = (moveEvent) => {
      tocWidth = Math.min(500, Math.max(120, moveEvent.clientX));
      applyToc();
    };
    const onUp = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      saveSetting('tocWidth', tocWidth);
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  });
}

// ---------------------------------------------------------------- printing and PDF export

async function printPage() {
  try {
    await callCommand('print_page', {});
  } catch (error) {
    console.error('Tisk selhal:', error);
  }
}

async function exportPdf() {
  if (currentFile === null) return;
  if (isMac) {
    await callCommand('print_page', {});
    return;
  }
  const cut = Math.max(currentFile.lastIndexOf('/'), currentFile.lastIndexOf('\\'));
  const folder = documentFolder(currentFile);
  const fileName = currentFile.slice(cut + 1);
  const dot = fileName.lastIndexOf('.');
  const baseName = dot < 0 ? fileName : fileName.slice(0, dot);
  const path = await hostBridge.showSaveDialog({
    title: 'Export do PDF',
    defaultPath: folder + '/' + baseName + '.pdf',
    filters: [{ name: 'PDF soubory', extensions: ['pdf'] }],
  });
  if (!path) return;
  document.body.classList.add('exporting-pdf');
  try {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    try {
      await callCommand('export_pdf', { path });
      await hostBridge.showMessageDialog('PDF bylo úspěšně vyexportováno do:\n' + path, { title: 'Export do PDF' });
    } catch (error) {
      await hostBridge.showMessageDialog('Chyba při exportu do PDF:\n' + String(error), {
        title: 'Export do PDF',
        kind: 'error',
      });
    }
  } finally {
    document.body.classList.remove('exporting-pdf');
  }
}
