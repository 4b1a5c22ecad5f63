'use strict';

// Heading ids: the render step that numbers the converted headings, so that
// the contents panel can point at them.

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
