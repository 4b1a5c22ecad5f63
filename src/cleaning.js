'use strict';

// Cleaning of the converted HTML before it enters the page.

// Ids of the page's own elements and names of the globals it looks up: a
// document must not reuse them (an id or name attribute in the document would
// catch the page's #id style rules, or stand in for a library not loaded yet).
const RESERVED_NAMES = new Set([
  'toolbar', 'toc-panel', 'toc-title', 'toc-list', 'toc-resizer', 'search-bar', 'search-input',
  'search-count', 'search-prev', 'search-next', 'search-close', 'content', 'hljs-theme',
  'hostBridge', '__hostBridgeInternal', 'webkit', 'marked', 'hljs', 'mermaid', 'DOMPurify',
  'parseMarkdownInBlocks', 'markdownRanges',
]);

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
  const slices = timeSlices(40, current);
  while (body.firstChild) {
    const piece = doc.createElement('div');
    for (let n = 0; n < sliceNodes && body.firstChild; n++) piece.appendChild(body.firstChild);
    purifyKeptTags = kept;
    DOMPurify.sanitize(piece, { ...PURIFY_CONFIG, IN_PLACE: true });
    pieces.push(piece);
    if (slices.over() && !(await slices.next())) return null;
  }
  return pieces;
}
