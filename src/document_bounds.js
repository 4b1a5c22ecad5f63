'use strict';

// What one document may cost the page: how long the converter may take on
// it, and how much memory its conversion and its display are estimated to
// take. A document past a bound is not shown; the render shows why instead.
// The converter workers load this file too and measure their own ranges.

// Real documents convert in seconds: the everyday 5 MB one in about 1 s on
// an idle machine, and on one loaded two and a half times over its cores in
// 6 s, the largest the host opens (16 MiB of a manual) in 17 s. A document
// still converting after this has met one of the converter's slow paths
// (some texts cost it time that grows with the square of a paragraph's
// length, or faster) and would keep it busy for minutes or hours. Tests
// shorten it.
let converterTimeLimitMs = 30000;

// Memory one document may take beyond the idle page's (about 400 MiB). The
// largest document the host opens, 16 MiB of a manual with tables and code,
// is estimated at 2.6 GiB below (it took 2.5 GiB), so it renders; what would
// take more is refused before the step that would take it.
let documentMemoryLimit = 3 * 1024 * 1024 * 1024;

// The converter keeps, for every quote and list item, the text of all it
// holds, so each line costs it its length once more for every container it
// stands in. Measured in the workers: 3.1 and 3.4 bytes a unit on lists
// nested 800 and 1100 deep by indentation, 2.4 to 2.9 on 10,000 lines of
// quotes 100 and 200 deep. Quotes whose depth keeps changing cost it more,
// but slowly, re-reading what they hold: the time bound ends them first
// (10,000 lines cycling through 100 levels: 1.4 GiB after 90 s).
const CONVERTER_BYTES_PER_NESTED_CHAR = 3.5;
// An element of the converter's HTML in the page, with the cleaner's copy,
// the highlighter's additions and the layout. Measured over the idle page:
// 4.2 KiB on the 5 MB manual (215,000 elements), 3.8 KiB on one of 16 MiB
// (685,000 elements).
const PAGE_BYTES_PER_ELEMENT = 4 * 1024;

// The sum over the lines of the text of each line's length times the
// containers it stands in, counted from the line's start: each quote marker,
// each list marker and each two columns of indentation (the least by which
// a nested list item is indented). Code and other indented text count as
// nested too; for real documents that stays far below the bound.
function nestingCost(text) {
  let cost = 0;
  let start = 0;
  while (start < text.length) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    let markers = 0;
    let columns = 0;
    let i = start;
    while (i < end) {
      const c = text.charCodeAt(i);
      if (c === 0x20) {
        columns++;
      } else if (c === 0x09) {
        columns += 4;
      } else if (c === 0x3e) {
        markers++;
      } else if ((c === 0x2d || c === 0x2b || c === 0x2a) && markerEnds(text, i + 1, end)) {
        markers++;
      } else if (c >= 0x30 && c <= 0x39) {
        let j = i + 1;
        while (j < end && j - i < 9 && text.charCodeAt(j) >= 0x30 && text.charCodeAt(j) <= 0x39) j++;
        const d = text.charCodeAt(j);
        if ((d !== 0x2e && d !== 0x29) || !markerEnds(text, j + 1, end)) break;
        markers++;
        i = j;
      } else {
        break;
      }
      i++;
    }
    cost += (end - start) * (markers + (columns >> 1));
    start = end + 1;
  }
  return cost;
}

// A list marker ends at a blank, a tab or the end of its line.
function markerEnds(text, i, end) {
  if (i >= end) return true;
  const c = text.charCodeAt(i);
  return c === 0x20 || c === 0x09;
}

// The elements the HTML makes: its start tags.
function elementCount(html) {
  let count = 0;
  for (let i = html.indexOf('<'); i >= 0; i = html.indexOf('<', i + 1)) {
    const c = html.charCodeAt(i + 1) | 0x20;
    if (c >= 0x61 && c <= 0x7a) count++;
  }
  return count;
}

function converterMemoryEstimate(nesting) {
  return nesting * CONVERTER_BYTES_PER_NESTED_CHAR;
}

function pageMemoryEstimate(elements) {
  return elements * PAGE_BYTES_PER_ELEMENT;
}

// The messages shown in the document's place.

function converterTimeText() {
  return 'Převod dokumentu nedoběhl do ' + secondsText(converterTimeLimitMs) +
    ', a proto byl zastaven: dokument obsahuje něco, co převodník zpracovává neúměrně dlouho ' +
    '(například velmi dlouhý odstavec plný značek nebo hluboké vnoření).';
}

function converterMemoryText(estimate) {
  return 'Dokument nelze zobrazit: citace a seznamy jsou v něm vnořené tak hluboko, že by jejich ' +
    'převod zabral příliš mnoho paměti (odhadem ' + bytesText(estimate) + '; dokument smí zabrat nejvýše ' +
    bytesText(documentMemoryLimit) + ').';
}

function pageMemoryText(estimate, elements) {
  return 'Dokument nelze zobrazit: má příliš mnoho prvků (' + elements.toLocaleString('cs-CZ') +
    ') a jeho zobrazení by zabralo příliš mnoho paměti (odhadem ' + bytesText(estimate) +
    '; dokument smí zabrat nejvýše ' + bytesText(documentMemoryLimit) + ').';
}

function secondsText(ms) {
  return (ms / 1000).toLocaleString('cs-CZ', { maximumFractionDigits: 1 }) + ' s';
}

// Bytes in binary units with one decimal (a decimal comma), rounded up so
// that an estimate just above the limit never reads as the limit.
function bytesText(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let unit = 0;
  let scale = 1;
  while (unit + 1 < units.length && bytes >= scale * 1024) {
    scale *= 1024;
    unit++;
  }
  const value = unit === 0 ? bytes : Math.ceil((bytes * 10) / scale) / 10;
  return value.toLocaleString('cs-CZ', { maximumFractionDigits: 1 }) + ' ' + units[unit];
}
