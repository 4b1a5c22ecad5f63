'use strict';

// Images: the render step that serves a document's relative images from its
// folder and then embeds them, so that they print and export.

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

// The full path that the images step reads for an image's src attribute as
// it stands in the page; null for an image the step leaves alone (no source,
// or one of another kind).
function relativeImagePath(folder, src) {
  if (!src) return null;
  const lower = src.toLowerCase();
  if (SKIPPED_IMAGE_PREFIXES.some((prefix) => lower.startsWith(prefix))) return null;
  const relative = src.startsWith('./') ? src.slice(2) : src;
  return folder + '/' + decodePercent(relative);
}

// Reads of a document's images asked for ahead of its render, as its text
// came in (readImagesAhead); the render of that text takes them.
let imageReadsAhead = null;

// Asks the host for the bytes of the relative images that the text names,
// before its render: by the images step they are in, and each image comes
// into the page with its bytes, in the same paint as the text around it.
function readImagesAhead(file, markdown) {
  imageReadsAhead = { file, markdown, reads: readImagesNamedIn(file, markdown) };
}

// A load that fails renders nothing, so what was read for it is not kept.
function forgetImageReadsAhead(file, markdown) {
  if (imageReadsAhead !== null && imageReadsAhead.file === file && imageReadsAhead.markdown === markdown) {
    imageReadsAhead = null;
  }
}

// The reads for a render of the text: those asked for ahead of it, or new
// ones.
function imageReadsFor(file, markdown) {
  const ahead = imageReadsAhead;
  imageReadsAhead = null;
  if (ahead !== null && ahead.file === file && ahead.markdown === markdown) return ahead.reads;
  return readImagesNamedIn(file, markdown);
}

// An inline image, ![text](source ...), with its source written plainly or
// between angle brackets; and an image element's src attribute.
const MARKDOWN_IMAGE = /!\[[^\]\n]*\]\(\s*(?:<([^>\n]+)>|([^\s()<>]+))/g;
const HTML_IMAGE = /<img\s[^>]*?\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+))/gi;

// The reads, by full path, of the relative images that the text names, as
// near as the text alone tells them: an image written otherwise, or that the
// converter writes differently, is read at the images step instead.
function readImagesNamedIn(file, markdown) {
  const reads = new Map();
  if (typeof markdown !== 'string') return reads;
  const { folder } = splitPath(file);
  const ask = (src) => askImageRead(reads, folder, src);
  for (const [, angled, plain] of markdown.matchAll(MARKDOWN_IMAGE)) {
    // The converter percent-escapes a source as encodeURI does, keeping the
    // escapes already written.
    try {
      ask(encodeURI(angled !== undefined ? angled : plain).replace(/%25/g, '%'));
    } catch (_) {
      // A lone surrogate: the converter writes something else.
    }
  }
  for (const [, double, single, bare] of markdown.matchAll(HTML_IMAGE)) ask(double ?? single ?? bare);
  return reads;
}

// Adds the reads of the pieces' relative images that the text did not name
// plainly, so that they too are asked for before the pieces go in.
function readImagesOfPieces(file, pieces, reads) {
  const { folder } = splitPath(file);
  for (const piece of pieces) {
    for (const img of piece.querySelectorAll('img')) askImageRead(reads, folder, img.getAttribute('src'));
  }
}

// The full path of a relative image's src, its read asked for unless it is
// in reads already; null for an image the step leaves alone.
function askImageRead(reads, folder, src) {
  const fullPath = relativeImagePath(folder, src);
  if (fullPath !== null && !reads.has(fullPath)) reads.set(fullPath, readImage(fullPath));
  return fullPath;
}

// One read of an image's bytes: once it has ended, whether it answered (ok)
// and with what (its data URL, or the error). The bytes are then decoded
// into the engine's image cache, under that URL, so that an image of the page
// given the URL shows at once.
function readImage(fullPath) {
  const read = { ended: false, ok: false, url: null, error: undefined, decoded: null, promise: null };
  read.promise = callCommand('read_file_base64', { path: fullPath }).then((base64) => {
    read.ended = true;
    read.ok = true;
    read.url = 'data:' + mimeOf(fullPath) + ';base64,' + base64;
    read.decoded = new Image();
    read.decoded.src = read.url;
    read.decoded.decode().catch(() => {});
  }, (error) => {
    read.ended = true;
    read.error = error;
  });
  return read;
}

function mimeOf(fullPath) {
  const dot = fullPath.lastIndexOf('.');
  const ext = dot < 0 ? '' : fullPath.slice(dot + 1).toLowerCase();
  return Object.hasOwn(mimeByExt, ext) ? mimeByExt[ext] : 'application/octet-stream';
}

// Serves each relative image of the content from the document's folder and
// then embeds its bytes. reads: those asked for already, by full path. An
// image whose bytes are in is embedded at once; when all are, the step ends
// without going back to the event loop, so the engine lays the document out
// and paints it once, with its images.
async function embedRelativeImages(file, current, reads = new Map()) {
  const { folder } = splitPath(file);
  const waits = [];
  for (const img of contentEl.querySelectorAll('img')) {
    const fullPath = askImageRead(reads, folder, img.getAttribute('src'));
    if (fullPath === null) continue;
    const read = reads.get(fullPath);
    if (read.ended) {
      embedImage(img, fullPath, read);
    } else {
      img.src = hostBridge.localFileUrl(fullPath);
      waits.push(read.promise.then(() => {
        if (current()) embedImage(img, fullPath, read);
      }));
    }
  }
  if (waits.length > 0) await Promise.all(waits);
}

// An image whose read failed stays served from its file.
function embedImage(img, fullPath, read) {
  if (read.ok) {
    img.src = read.url;
  } else {
    img.src = hostBridge.localFileUrl(fullPath);
    console.error('Obrázek nelze inline pro tisk:', fullPath, read.error);
  }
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
