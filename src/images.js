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

async function embedRelativeImages(file, current) {
  const { folder } = splitPath(file);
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

// The converter writes spaces and non-ASCII letters of a source as UTF-8
// percent-escapes; the file on disk has the letters themselves.
function decodePercent(text) {
  try {
    return decodeURIComponent(text);
  } catch (_) {
    return text;
  }
}
