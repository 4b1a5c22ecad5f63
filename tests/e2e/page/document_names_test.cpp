// The ids and names a document keeps through the cleaning: all but the page's
// own names and those through which an element would stand in for a property
// of the document or of its form.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "document_folder.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Harness;
using e2e::Json;
using DocumentNames = e2e::DocumentFolderTest;

struct NameCase {
  const char* name;    // the data-case attribute of the element looked at
  const char* markup;  // a block of the document holding it
  // The element's id and name after the render (null: no such attribute), or
  // null when the element is gone.
  Json kept;
};

Json attrs(const char* id, const char* name) {
  return {{"id", id ? Json(id) : Json(nullptr)}, {"name", name ? Json(name) : Json(nullptr)}};
}

const NameCase kCases[] = {
    // Ordinary ids and names of any element stay, properties of the document
    // or of forms among them.
    {"a-id", R"(<a data-case="a-id" id="method" href="#length">k délce</a>)",
     attrs("method", nullptr)},
    {"span-id", R"(<span data-case="span-id" id="title">t</span>)", attrs("title", nullptr)},
    {"div-submit", R"(<div data-case="div-submit" id="submit">s</div>)", attrs("submit", nullptr)},
    {"p-cookie", R"(<p data-case="p-cookie" id="cookie" name="body">p</p>)",
     attrs("cookie", "body")},
    {"a-name", R"(<a data-case="a-name" name="forms">kotva</a>)", attrs(nullptr, "forms")},
    // An image is named on the document by its id only while it has a name.
    {"img-id", R"(<img data-case="img-id" id="cookie" src="a.png">)", attrs("cookie", nullptr)},
    {"img-own-name", R"(<img data-case="img-own-name" name="chart" src="b.png">)",
     attrs(nullptr, "chart")},
    {"img-id-name-dropped", R"(<img data-case="img-id-name-dropped" id="images" name="body">)",
     attrs("images", nullptr)},
    // Outside a form a control keeps any name, and inside one a name that is
    // no property of a form.
    {"input-alone", R"(<input data-case="input-alone" name="action">)", attrs(nullptr, "action")},
    {"form-id",
     R"(<form data-case="form-id" id="cookie" name="report"><input name="amount"></form>)",
     attrs("cookie", "report")},
    {"input-own-name",
     R"(<form><input data-case="input-own-name" id="amount" name="amount"></form>)",
     attrs("amount", "amount")},
    // The parser gives a form in a table the controls of the table's cells
    // that follow it, but not those of the next block.
    {"input-after-table-form",
     "<table><form><tr><td>t</td></tr></table>\n\n"
     R"(<p><input data-case="input-after-table-form" name="target"></p>)"
     "\n\n</form>",
     attrs(nullptr, "target")},

    // Names that would clobber the document.
    {"img-name", R"(<img data-case="img-name" name="cookie" src="c.png">)",
     attrs(nullptr, nullptr)},
    {"img-id-with-name", R"(<img data-case="img-id-with-name" id="body" name="pic">)",
     attrs(nullptr, "pic")},
    {"form-name", R"(<form data-case="form-name" name="getElementById"><p>f</p></form>)",
     attrs(nullptr, nullptr)},
    {"embed", R"(<embed data-case="embed" name="body" src="d.swf">)", nullptr},
    // Names that would clobber a form, on its controls and images at any depth.
    {"input-in-form", R"(<form id="x"><input data-case="input-in-form" name="action"></form>)",
     attrs(nullptr, nullptr)},
    {"button-in-form", R"(<form><button data-case="button-in-form" id="submit">b</button></form>)",
     attrs(nullptr, nullptr)},
    {"img-deep-in-form",
     R"(<form><fieldset><div><img data-case="img-deep-in-form" name="elements"></div></fieldset></form>)",
     attrs(nullptr, nullptr)},
    {"input-in-table-form",
     R"(<table><form><tr><td><input data-case="input-in-table-form" name="method"></td></tr></table></form>)",
     attrs(nullptr, nullptr)},
    {"img-in-table-form",
     R"(<table><form><tr><td><img data-case="img-in-table-form" id="reset"></td></tr></table></form>)",
     attrs(nullptr, nullptr)},
    {"select-in-form",
     R"(<form><select data-case="select-in-form" id="length" name="title"></select></form>)",
     attrs(nullptr, nullptr)},
    // The page's own ids and the globals it looks up, on any element.
    {"div-content", R"(<div data-case="div-content" id="content">c</div>)",
     attrs(nullptr, nullptr)},
    {"span-hljs", R"(<span data-case="span-hljs" name="hljs" id="toc-list">h</span>)",
     attrs(nullptr, nullptr)},
};

// Each case twice: once as it is, and once with each of its blocks inside a
// section, which the cleaning always hands to the sanitizer (a block such as
// a plain div it may leave as it is without walking it).
std::string document_text(const std::string& marker) {
  std::string md = "# Jména\n\n";
  for (const NameCase& c : kCases) md += std::string(c.markup) + "\n\n";
  for (const NameCase& c : kCases) {
    std::string blocks = c.markup;
    for (size_t from = 0;;) {
      size_t end = blocks.find("\n\n", from);
      md += "<section>\n\n" + blocks.substr(from, end == std::string::npos ? end : end - from) +
            "\n\n</section>\n\n";
      if (end == std::string::npos) break;
      from = end + 2;
    }
  }
  // The target of the in-document link, far enough down to be scrolled to.
  for (int i = 0; i < 80; ++i) md += "Výplň " + std::to_string(i) + ".\n\n";
  md += "<div id=\"length\">Cíl odkazu.</div>\n\n" + marker + "\n";
  return md;
}

// What the content holds: each case's attributes by where it stands, and
// the names of the document and of its forms that now answer an element
// instead of their own property.
const char* kState = R"JS(
  const c = document.getElementById('content');
  const cases = {};
  for (const e of c.querySelectorAll('[data-case]')) {
    const key = (e.closest('section') ? 'section ' : 'block ') + e.dataset.case;
    cases[key] = {id: e.getAttribute('id'), name: e.getAttribute('name')};
  }
  // A property is clobbered when reading it answers something else than
  // its own definition on the object's prototypes does.
  const own = (object, v) => {
    for (let o = Object.getPrototypeOf(object); o; o = Object.getPrototypeOf(o)) {
      const d = Object.getOwnPropertyDescriptor(o, v);
      if (d) return d.get ? d.get.call(object) : d.value;
    }
    return undefined;
  };
  const clobbers = (object, v) => v in Object.getPrototypeOf(object) && object[v] !== own(object, v);
  const values = new Set();
  for (const e of c.querySelectorAll('[id], [name]')) {
    for (const a of ['id', 'name']) if (e.hasAttribute(a)) values.add(e.getAttribute(a));
  }
  const clobbered = [];
  for (const v of values) {
    if (clobbers(document, v)) clobbered.push('document.' + v);
    c.querySelectorAll('form').forEach((f, i) => {
      if (clobbers(f, v)) clobbered.push('form ' + i + '.' + v);
    });
  }
  return {cases, clobbered, cookie: typeof document.cookie, body: String(document.body.tagName),
          getById: typeof document.getElementById};
)JS";

void expect_names(const Json& state, const std::string& render) {
  SCOPED_TRACE(render);
  for (const char* where : {"block ", "section "}) {
    for (const NameCase& c : kCases) {
      std::string key = where + std::string(c.name);
      SCOPED_TRACE(key);
      if (c.kept.is_null()) {
        EXPECT_FALSE(state["cases"].contains(key));
      } else {
        ASSERT_TRUE(state["cases"].contains(key));
        EXPECT_EQ(state["cases"][key], c.kept);
      }
    }
  }
  EXPECT_EQ(state["clobbered"], Json::array());
  EXPECT_EQ(state["cookie"], "string");
  EXPECT_EQ(state["body"], "BODY");
  EXPECT_EQ(state["getById"], "function");
}

bool wait_rendered(Harness& h, const std::string& marker) {
  const std::string shown =
      "document.getElementById('content').textContent.includes(" + Json(marker).dump() + ")";
  const std::string ended = "performance.getEntriesByName('render:table of contents').length > 0";
  return h.wait_js(shown + " && " + ended, 30);
}

// The first render, where the live document shows only the welcome, and a
// reload, where it shows the document itself and has its names ("chart",
// "report"), keep the same.
TEST_F(DocumentNames, OrdinaryNamesStayAndClobberingOnesGo) {
  fs::path p = doc("names.md", document_text("Konec Kapradí1."));
  Harness h({p.string()});
  ASSERT_TRUE(wait_rendered(h, "Kapradí1"));
  expect_names(h.eval(kState), "first render");

  e2e::write_file(p, document_text("Konec Kapradí2."));
  h.key(GDK_KEY_F5);
  ASSERT_TRUE(wait_rendered(h, "Kapradí2"));
  expect_names(h.eval(kState), "reload");

  // An in-document link reaches the element by its kept id.
  Json link = h.eval(R"JS(
    window.scrollTo(0, 0);
    document.querySelector('#content [data-case="a-id"]').click();
    await new Promise(r => setTimeout(r, 300));
    const target = document.querySelector(':target');
    const box = document.getElementById('length').getBoundingClientRect();
    return {target: target ? target.textContent : null, shown: box.top >= 0 && box.bottom <= innerHeight,
            scrolled: scrollY > 0};
  )JS");
  EXPECT_EQ(link, Json({{"target", "Cíl odkazu."}, {"shown", true}, {"scrolled", true}}));
}

// The cleaning in slices, which sets aside blocks it need not walk, drops
// the same names as one call of the sanitizer on the whole text does.
TEST_F(DocumentNames, SlicedCleaningDropsWhatOneSanitizerCallDrops) {
  Harness h;
  Json bad = h.eval("const markdown = " + Json(document_text("Konec.")).dump() + ";" + R"JS(
    const html = marked.parse(markdown);
    const serialise = (nodes) => {
      const box = document.createElement('div');
      for (const n of nodes) box.appendChild(n.cloneNode(true));
      return box.innerHTML;
    };
    const sliced = [];
    for (const sliceNodes of [1, 3, undefined]) {
      const pieces = await sanitizeHtml(html, () => true, {sliceNodes});
      sliced.push(serialise(pieces.flatMap(p => Array.from(p.childNodes))));
    }
    // After the first cleaning, so that the page's hooks are in place.
    const want = serialise(DOMPurify.sanitize(html, PURIFY_CONFIG).childNodes);
    const bad = [];
    sliced.forEach((got, i) => {
      if (got === want) return;
      const at = [...got].findIndex((ch, k) => ch !== want[k]);
      const from = Math.max(0, at - 100);
      bad.push({run: i, got: got.slice(from, at + 100), want: want.slice(from, at + 100)});
    });
    return bad;
  )JS");
  EXPECT_EQ(bad, Json::array());
}

}  // namespace
