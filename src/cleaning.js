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
  // The sanitizer's own test drops every id and name that is a property of
  // a document or of a form, on any element, and ordinary ids such as
  // "title" or "length" went with them; the page's hook drops only those
  // that can clobber (nameDropped).
  SANITIZE_DOM: false,
  // Any scheme except the ones that run script (javascript:, vbscript:) and
  // data: outside images and media.
  ALLOW_UNKNOWN_PROTOCOLS: true,
});

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';

// HTML's named access makes some elements stand in for properties of the
// document and of forms, ahead of the properties they have of their own:
// <img name="cookie"> answers document.cookie, <input name="action"> in a
// form answers form.action. By name, embed, form, iframe, img and object
// elements are properties of the document; by id, object elements are, and
// img elements while they have a name too.
const DOCUMENT_NAMED_BY_NAME = new Set(['embed', 'form', 'iframe', 'img', 'object']);
// The elements a form names by their ids and names: those it owns among its
// controls (button, fieldset, input, object, output, select, textarea) and
// its images. A form owns those inside it, and the parser gives a form that
// stands in a table the controls and images that follow it in the table's
// cells; moved into the page, they stay its own as long as they stand in the
// same block of the document as the form (the form attribute, which could
// tie one to a form elsewhere, is not kept by the cleaning).
const FORM_NAMED = new Set(['button', 'fieldset', 'img', 'input', 'object', 'output', 'select', 'textarea']);

// The properties a name is tested against are those of a blank document and
// of a blank form, so that the answer does not depend on what the shown
// document has added to the live one.
let blankDocument = null;
let blankForm = null;

// An element being cleaned may itself be a form whose controls clobber its
// properties; these read it through the prototypes instead.
const localNameOf = Object.getOwnPropertyDescriptor(Element.prototype, 'localName').get;
const namespaceOf = Object.getOwnPropertyDescriptor(Element.prototype, 'namespaceURI').get;
const elementGetAttribute = Element.prototype.getAttribute;
const elementQuery = Element.prototype.querySelector;
const parentOf = Object.getOwnPropertyDescriptor(Node.prototype, 'parentNode').get;
const nodeTypeOf = Object.getOwnPropertyDescriptor(Node.prototype, 'nodeType').get;

// Whether the cleaning drops the element's id or name (attribute) of the
// given value: a reserved name on any element, and a name through which the
// element would clobber a property of the document or of its form.
function nameDropped(element, attribute, value) {
  if (RESERVED_NAMES.has(value)) return true;
  if (namespaceOf.call(element) !== HTML_NAMESPACE) return false;
  if (blankDocument === null) {
    blankDocument = document.implementation.createHTMLDocument('');
    blankForm = blankDocument.createElement('form');
  }
  const tag = localNameOf.call(element);
  const namedByDocument = attribute === 'name'
    ? DOCUMENT_NAMED_BY_NAME.has(tag)
    : tag === 'object' || (tag === 'img' && imageNameKept(element));
  if (namedByDocument && value in blankDocument) return true;
  return FORM_NAMED.has(tag) && value in blankForm && blockHoldsForm(element);
}

// Whether the block of the document that holds the element (its outermost
// element below the body of the parse, or below the piece being cleaned)
// is or holds a form.
function blockHoldsForm(element) {
  let block = element;
  for (;;) {
    const up = parentOf.call(block);
    if (up === null || parentOf.call(up) === null) break;
    if (nodeTypeOf.call(up) === Node.ELEMENT_NODE && localNameOf.call(up) === 'body') break;
    block = up;
  }
  return localNameOf.call(block) === 'form' || elementQuery.call(block, 'form') !== null;
}

// Whether an img keeps a name that is not empty: its id then names it on
// the document too.
function imageNameKept(image) {
  const name = (elementGetAttribute.call(image, 'name') || '').trim();
  return name !== '' && !nameDropped(image, 'name', name);
}

// The parse of the text is a document like any other: the text's own
// <img name="body"> answers its body, and <form name="createElement"> its
// createElement. The cleaning reaches the parse through the prototypes.
const documentBody = Object.getOwnPropertyDescriptor(Document.prototype, 'body').get;
function createElementIn(doc, name) {
  return Document.prototype.createElement.call(doc, name);
}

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
        (node.nodeType === Node.ELEMENT_NODE && node.namespaceURI === HTML_NAMESPACE &&
         (node instanceof HTMLUnknownElement ||
          (data.tagName.includes('-') && Object.getPrototypeOf(node) === HTMLElement.prototype)))) {
      data.allowedTags[data.tagName] = true;
      purifyKeptTags.add(data.tagName);
    }
  });
  DOMPurify.addHook('uponSanitizeAttribute', (node, data) => {
    if ((data.attrName === 'id' || data.attrName === 'name') && nameDropped(node, data.attrName, data.attrValue)) {
      data.keepAttr = false;
    }
  });
  purifyConfigured = true;
}

// Elements that the sanitizer keeps as they are, with every attribute it
// keeps as it is: the converter's own markup and the common markup of raw
// HTML. None of them is a form (which the sanitizer checks for clobbering), a
// template, a fallback element or a name of SVG or MathML.
const LEFT_AS_IS_TAGS = new Set([
  'a', 'abbr', 'b', 'blockquote', 'br', 'caption', 'center', 'cite', 'code', 'dd', 'del', 'details',
  'div', 'dl', 'dt', 'em', 'figcaption', 'figure', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i',
  'img', 'input', 'ins', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 'q', 's', 'samp', 'small', 'span',
  'strike', 'strong', 'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr',
  'tt', 'u', 'ul', 'var',
]);

// Whether the sanitizer, with the page's settings, leaves this element and
// its attributes exactly as they are (its children aside): the same tests it
// makes, answered by its own attribute rule (URLs) and by the page's hook
// (nameDropped). An attribute whose value has blanks around it would be
// rewritten trimmed, so it counts as a change.
function elementLeftAsIs(element) {
  if (element.namespaceURI !== HTML_NAMESPACE || !LEFT_AS_IS_TAGS.has(element.localName)) return false;
  if (!element.hasAttributes()) return true;
  const attributes = element.attributes;
  for (let i = 0; i < attributes.length; i++) {
    const { name, value, namespaceURI } = attributes[i];
    if (namespaceURI !== null) return false;
    if (name !== 'value' && value !== value.trim()) return false;
    if ((name === 'id' || name === 'name') && nameDropped(element, name, value)) return false;
    if (!DOMPurify.isValidAttribute(element.localName, name, value)) return false;
  }
  return true;
}

// Whether the sanitizer leaves the node and everything in it as it is: text
// and comments it always keeps; an element only when it and every element
// inside it pass elementLeftAsIs (so that each one's parent is an HTML
// element too, as the sanitizer's namespace rule asks).
function nodeLeftAsIs(node) {
  if (node.nodeType === Node.TEXT_NODE || node.nodeType === Node.COMMENT_NODE) return true;
  if (node.nodeType !== Node.ELEMENT_NODE || !elementLeftAsIs(node)) return false;
  const walker = Document.prototype.createTreeWalker.call(
    node.ownerDocument, node, NodeFilter.SHOW_ALL & ~(NodeFilter.SHOW_TEXT | NodeFilter.SHOW_COMMENT));
  while (walker.nextNode()) {
    if (!elementLeftAsIs(walker.currentNode)) return false;
  }
  return true;
}

// The cleaned HTML as a list of pieces (elements of an inert document whose
// children, in order, are the document's nodes), the same nodes that one
// DOMPurify.sanitize(html, PURIFY_CONFIG) answers. The text is parsed as
// the sanitizer parses it, then cleaned in slices of its top-level nodes
// (the sanitizer walks each node on its own, so slices change nothing),
// going back to the event loop between slices. A top-level node that the
// sanitizer would leave as it is (nodeLeftAsIs: most of what the converter
// writes) is set aside while the rest of its slice is cleaned, and a slice
// of such nodes alone is not walked by the sanitizer at all. Inserting the
// sanitizer's own tree, rather than its serialisation, leaves no second
// parse in which markup could change meaning. null when the render is no
// longer current.
async function sanitizeHtml(html, current, options) {
  configurePurify();
  const sliceNodes = options && options.sliceNodes !== undefined ? options.sliceNodes : 200;
  const doc = new DOMParser().parseFromString('<remove></remove>' + (html ? html : '<!-->'), 'text/html');
  const body = documentBody.call(doc);
  body.removeChild(body.firstChild);
  const kept = new Set();
  const config = { ...PURIFY_CONFIG, IN_PLACE: true };
  // The sanitizer's attribute rule answers with the settings of its latest
  // call: these.
  DOMPurify.sanitize(createElementIn(doc, 'div'), config);
  const pieces = [];
  const slices = timeSlices(40, current);
  while (body.firstChild) {
    const piece = createElementIn(doc, 'div');
    for (let n = 0; n < sliceNodes && body.firstChild; n++) piece.appendChild(body.firstChild);
    const setAside = [];
    let others = 0;
    for (let node = piece.firstChild; node; node = node.nextSibling) {
      if (nodeLeftAsIs(node)) {
        setAside.push(node);
      } else {
        others++;
      }
    }
    if (others > 0) {
      const places = setAside.map((node) => {
        const place = Document.prototype.createComment.call(doc, '');
        node.replaceWith(place);
        return place;
      });
      purifyKeptTags = kept;
      DOMPurify.sanitize(piece, config);
      places.forEach((place, i) => place.replaceWith(setAside[i]));
    }
    pieces.push(piece);
    if (slices.over() && !(await slices.next())) return null;
  }
  return pieces;
}
