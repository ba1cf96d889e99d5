#!/usr/bin/env python3
"""The guide's build steps, run by the build (docs/CMakeLists.txt):

  scripts/docs.py cvars ENGINE OUT.md
      runs the engine once and writes its table of settings (every registered
      cvar with its type, default and description) as a Markdown table;
  scripts/docs.py cvars ENGINE PAGE.md --into
      writes the same table into the page, between its cvars markers;
  scripts/docs.py html DOCS_DIR OUT_DIR [--cvars TABLE.md]
      turns the pages listed in DOCS_DIR/README.md into one page,
      OUT_DIR/docs.html (styles inline), and OUT_DIR/docs.css.

The Markdown is the subset the guide uses: headings, paragraphs, lists, block
quotes, pipe tables, fenced code, inline code, emphasis and links. Three kinds
of fenced block carry meaning for the test suite and are shown with a caption:
"ruby example" (run by the suite), "output" (what the example prints) and
"pixels" (what the example draws, one "x, y: r, g, b" line per point).
"""
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile

CVARS_BEGIN = "<!-- cvars: begin -->"
CVARS_END = "<!-- cvars: end -->"


# ---------------------------------------------------------------- inline text

def slug(text):
    text = re.sub(r"<[^>]+>", "", text).lower()
    text = re.sub(r"[`*_~'\"\\]", "", text)
    text = re.sub(r"[^a-z0-9$?!.\- ]+", " ", text)
    text = re.sub(r"[.$?!]", "", text)
    return re.sub(r"[ -]+", "-", text.strip()) or "section"


class Links:
    """Maps the links between pages (outputs.md#sprites) to anchors of the one page."""

    def __init__(self, pages):
        self.pages = {name: page_id(name) for name in pages}
        self.current = None

    def resolve(self, url):
        if re.match(r"^[a-z]+:", url):
            return url
        target, _, anchor = url.partition("#")
        if not target:
            return "#" + self.pages[self.current] + ("-" + anchor if anchor else "")
        name = os.path.basename(target)
        if name in self.pages:
            return "#" + self.pages[name] + ("-" + anchor if anchor else "")
        return url


def page_id(name):
    return slug(os.path.splitext(os.path.basename(name))[0])


def inline(text, links):
    """Inline Markdown to HTML."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "\\" and i + 1 < n and text[i + 1] in "\\`*_{}[]()#+-.!|<>~$":
            out.append(html.escape(text[i + 1]))
            i += 2
            continue
        if c == "`":
            run = len(re.match(r"`+", text[i:]).group(0))
            close = text.find("`" * run, i + run)
            while close != -1 and text[close + run:close + run + 1] == "`":
                close = text.find("`" * run, close + run + 1)
            if close != -1:
                code = text[i + run:close]
                if code.startswith(" ") and code.endswith(" ") and code.strip():
                    code = code[1:-1]
                out.append("<code>" + html.escape(code) + "</code>")
                i = close + run
                continue
            out.append(html.escape("`" * run))
            i += run
            continue
        if c == "[":
            m = re.match(r"\[((?:[^\]\\]|\\.)*)\]\(([^)\s]+)\)", text[i:])
            if m:
                out.append('<a href="%s">%s</a>' % (html.escape(links.resolve(m.group(2))),
                                                   inline(m.group(1), links)))
                i += m.end()
                continue
        if c == "<":
            m = re.match(r"<(https?://[^>\s]+)>", text[i:])
            if m:
                url = html.escape(m.group(1))
                out.append('<a href="%s">%s</a>' % (url, url))
                i += m.end()
                continue
        if text.startswith("**", i):
            close = text.find("**", i + 2)
            if close > i + 2:
                out.append("<strong>" + inline(text[i + 2:close], links) + "</strong>")
                i = close + 2
                continue
        if c == "*" and i + 1 < n and text[i + 1] not in " *":
            close = text.find("*", i + 1)
            if close > i + 1 and text[close - 1] != " ":
                out.append("<em>" + inline(text[i + 1:close], links) + "</em>")
                i = close + 1
                continue
        out.append(html.escape(c))
        i += 1
    return "".join(out)


# ---------------------------------------------------------------- blocks

FENCE = re.compile(r"^(\s*)(```+|~~~+)\s*(.*)$")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
BULLET = re.compile(r"^(\s*)([-*+])\s+(.*)$")
ORDERED = re.compile(r"^(\s*)(\d+)[.)]\s+(.*)$")
TABLE_RULE = re.compile(r"^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$")


def split_row(line):
    line = line.strip()
    if line.startswith("|"):
        line = line[1:]
    if line.endswith("|") and not line.endswith("\\|"):
        line = line[:-1]
    cells, cell, i, in_code = [], "", 0, 0
    while i < len(line):
        c = line[i]
        if c == "\\" and i + 1 < len(line) and line[i + 1] == "|":
            cell += "\\|" if in_code == 0 else "|"
            i += 2
            continue
        if c == "`":
            run = len(re.match(r"`+", line[i:]).group(0))
            in_code = 0 if in_code == run else (run if in_code == 0 else in_code)
            cell += "`" * run
            i += run
            continue
        if c == "|" and in_code == 0:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += c
        i += 1
    cells.append(cell.strip())
    return cells


def starts_block(line):
    return bool(FENCE.match(line) or HEADING.match(line) or BULLET.match(line) or ORDERED.match(line)
                or line.lstrip().startswith(">") or line.lstrip().startswith("<!--"))


class Renderer:
    def __init__(self, links):
        self.links = links
        self.toc = []  # (level, id, text html)
        self.ids = set()

    def heading_id(self, text):
        base = self.links.pages[self.links.current] + "-" + slug(text)
        ident, k = base, 2
        while ident in self.ids:
            ident = "%s-%d" % (base, k)
            k += 1
        self.ids.add(ident)
        return ident

    def blocks(self, lines):
        out = []
        i = 0
        while i < len(lines):
            line = lines[i]
            if not line.strip():
                i += 1
                continue
            m = FENCE.match(line)
            if m:
                indent, fence, info = m.groups()
                body = []
                i += 1
                while i < len(lines) and not lines[i].strip().startswith(fence):
                    body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i].lstrip())
                    i += 1
                i += 1
                out.append(self.code_block(info.strip(), body))
                continue
            if line.lstrip().startswith("<!--"):
                while i < len(lines) and "-->" not in lines[i]:
                    i += 1
                i += 1
                continue
            m = HEADING.match(line)
            if m:
                level = len(m.group(1))
                text = m.group(2)
                if level == 1:
                    ident = self.links.pages[self.links.current]
                    self.ids.add(ident)
                else:
                    ident = self.heading_id(text)
                body = inline(text, self.links)
                if level <= 3:
                    self.toc.append((level, ident, body))
                out.append('<h%d id="%s"><a class="anchor" href="#%s">%s</a></h%d>' %
                           (level, ident, ident, body, level))
                i += 1
                continue
            if line.lstrip().startswith(">"):
                quote = []
                while i < len(lines) and lines[i].lstrip().startswith(">"):
                    quote.append(re.sub(r"^\s*> ?", "", lines[i]))
                    i += 1
                out.append("<blockquote>%s</blockquote>" % self.blocks(quote))
                continue
            if "|" in line and i + 1 < len(lines) and TABLE_RULE.match(lines[i + 1]):
                head = split_row(line)
                i += 2
                rows = []
                while i < len(lines) and lines[i].strip() and "|" in lines[i]:
                    rows.append(split_row(lines[i]))
                    i += 1
                out.append(self.table(head, rows))
                continue
            if BULLET.match(line) or ORDERED.match(line):
                i = self.list_block(lines, i, out)
                continue
            para = [line.strip()]
            i += 1
            while i < len(lines) and lines[i].strip() and not starts_block(lines[i]) and \
                    not ("|" in lines[i] and i + 1 < len(lines) and TABLE_RULE.match(lines[i + 1])):
                para.append(lines[i].strip())
                i += 1
            out.append("<p>%s</p>" % inline(" ".join(para), self.links))
        return "\n".join(out)

    def list_block(self, lines, i, out):
        first = BULLET.match(lines[i]) or ORDERED.match(lines[i])
        ordered = ORDERED.match(lines[i]) is not None
        indent = len(first.group(1))
        items = []
        while i < len(lines):
            line = lines[i]
            m = (ORDERED if ordered else BULLET).match(line)
            if m and len(m.group(1)) == indent:
                items.append([m.group(3)])
                i += 1
                continue
            if not line.strip():
                # A blank line ends the list unless the next line continues the item.
                if i + 1 < len(lines) and lines[i + 1].startswith(" " * (indent + 2)) and lines[i + 1].strip():
                    items[-1].append("")
                    i += 1
                    continue
                break
            if line.startswith(" " * (indent + 1)):
                items[-1].append(line[indent + 2:] if line.startswith(" " * (indent + 2)) else line.strip())
                i += 1
                continue
            if not starts_block(line) and items:
                items[-1].append(line.strip())  # a lazy continuation line
                i += 1
                continue
            break
        tag = "ol" if ordered else "ul"
        start = ""
        if ordered and first.group(2) != "1":
            start = ' start="%s"' % first.group(2)
        parts = []
        for item in items:
            body = self.blocks(item)
            # A single paragraph item loses its <p>, as tight lists do.
            if body.startswith("<p>") and body.count("<p>") == 1 and "\n" not in body:
                body = body[3:-4]
            elif body.startswith("<p>") and body.count("<p>") == 1:
                body = body[3:].replace("</p>", "", 1)
            parts.append("<li>%s</li>" % body)
        out.append("<%s%s>%s</%s>" % (tag, start, "\n".join(parts), tag))
        return i

    def table(self, head, rows):
        cells = "".join("<th>%s</th>" % inline(c, self.links) for c in head)
        body = "".join("<tr>%s</tr>" % "".join("<td>%s</td>" % inline(c, self.links) for c in row)
                       for row in rows)
        return "<table><thead><tr>%s</tr></thead><tbody>%s</tbody></table>" % (cells, body)

    def code_block(self, info, body):
        words = info.split()
        kind = words[0] if words else ""
        text = html.escape("\n".join(body))
        if kind == "pixels":
            rows = []
            for line in body:
                m = re.match(r"^\s*(-?\d+)\s*,\s*(-?\d+)\s*:\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:#\s*(.*))?$", line)
                if not m:
                    continue
                x, y, r, g, b, note = m.groups()
                rows.append('<tr><td>(%s, %s)</td><td><span class="swatch" style="background: rgb(%s, %s, %s)">'
                            '</span> %s, %s, %s</td><td>%s</td></tr>' %
                            (x, y, r, g, b, r, g, b, html.escape(note or "")))
            return ('<div class="check"><div class="caption">Drawn (checked by the test suite)</div>'
                    '<table class="pixels"><thead><tr><th>point</th><th>colour</th><th></th></tr></thead>'
                    '<tbody>%s</tbody></table></div>' % "".join(rows))
        if kind == "output":
            return ('<div class="check"><div class="caption">Prints (checked by the test suite)</div>'
                    '<pre class="output">%s</pre></div>' % text)
        if kind == "ruby" and "example" in words[1:]:
            return ('<div class="example"><div class="caption">Example (runs in the test suite)</div>'
                    '<pre><code class="language-ruby">%s</code></pre></div>' % text)
        if kind == "cpp" and words[1:2] == ["extension"]:
            return ('<div class="example"><div class="caption">Native extension (built and loaded by the test suite)'
                    '</div><pre><code class="language-cpp">%s</code></pre></div>' % text)
        cls = ' class="language-%s"' % html.escape(kind) if kind else ""
        return "<pre><code%s>%s</code></pre>" % (cls, text)


def page_order(docs_dir):
    """The pages README.md links to, in its order, README.md itself first."""
    readme = open(os.path.join(docs_dir, "README.md"), encoding="utf-8").read()
    pages = ["README.md"]
    for target in re.findall(r"\]\(([^)#\s]+\.md)(?:#[^)]*)?\)", readme):
        if target not in pages and os.path.exists(os.path.join(docs_dir, target)):
            pages.append(target)
    return pages


def substitute_cvars(text, table):
    begin = text.find(CVARS_BEGIN)
    end = text.find(CVARS_END)
    if table is None or begin == -1 or end == -1:
        return text
    return text[:begin + len(CVARS_BEGIN)] + "\n" + table.strip() + "\n" + text[end:]


def build_html(docs_dir, out_dir, cvars_table=None):
    pages = page_order(docs_dir)
    links = Links(pages)
    renderer = Renderer(links)
    sections = []
    for name in pages:
        links.current = name
        text = open(os.path.join(docs_dir, name), encoding="utf-8").read()
        text = substitute_cvars(text, cvars_table)
        body = renderer.blocks(text.split("\n"))
        sections.append('<section class="page" id="%s-page">%s</section>' % (page_id(name), body))
    css = open(os.path.join(docs_dir, "static", "docs.css"), encoding="utf-8").read()
    toc = []
    for level, ident, text in renderer.toc:
        toc.append('<li class="toc%d"><a href="#%s">%s</a></li>' % (level, ident, text))
    page = TEMPLATE % {"css": css, "toc": "\n".join(toc), "body": "\n".join(sections)}
    os.makedirs(out_dir, exist_ok=True)
    write_file(os.path.join(out_dir, "docs.html"), page)
    write_file(os.path.join(out_dir, "docs.css"), css)


def write_file(path, text):
    """Writes through a temporary file, so a reader never sees half a page."""
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


TEMPLATE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>korvane: the guide</title>
<style>
%(css)s
</style>
</head>
<body>
<nav id="toc">
<div class="brand"><a href="#readme">korvane</a></div>
<input id="filter" type="search" placeholder="Filter sections" aria-label="Filter sections">
<ul>
%(toc)s
</ul>
</nav>
<main>
%(body)s
</main>
<script>
// Filters the contents by the words typed (a section stays when its title or
// anything in it contains them).
(function () {
  var input = document.getElementById('filter');
  var items = Array.prototype.slice.call(document.querySelectorAll('#toc li'));
  input.addEventListener('input', function () {
    var words = input.value.toLowerCase().split(/\\s+/).filter(Boolean);
    items.forEach(function (li) {
      var target = document.getElementById(li.firstChild.getAttribute('href').slice(1));
      var text = li.textContent.toLowerCase();
      var node = target ? target.nextElementSibling : null;
      while (node && !/^H[1-3]$/.test(node.tagName)) {
        text += ' ' + node.textContent.toLowerCase();
        node = node.nextElementSibling;
      }
      var shown = words.every(function (w) { return text.indexOf(w) !== -1; });
      li.style.display = shown ? '' : 'none';
    });
  });
})();
</script>
</body>
</html>
"""


# ---------------------------------------------------------------- settings

# Written by the engine into the game directory: one tab-separated line per cvar
# (a file, not standard output, where the log's own lines could cut in).
CVAR_DUMP = r'''
lines = $cvars.keys.sort.map do |name|
  cvar = $cvars[name]
  ["cvar", name, cvar.type, cvar.default.to_s, cvar.locked? ? "locked" : "", cvar.description.to_s].join("\t")
end
$kor.write_file "cvars.tsv", lines.join("\n") + "\n"
'''

DUMP_GAME_ID = "docsgame"


def cvars_table(engine):
    """Runs the engine on an empty game and answers its settings as a Markdown table."""
    with tempfile.TemporaryDirectory() as root:
        # A private copy of the engine, so its log and write directory stay in root.
        local = os.path.join(root, "korvane")
        try:
            os.link(engine, local)
        except OSError:
            shutil.copy2(engine, local)
        font = os.path.join(os.path.dirname(engine), "font.ttf")
        if os.path.exists(font):
            shutil.copy2(font, os.path.join(root, "font.ttf"))
        game = os.path.join(root, "game")
        os.makedirs(os.path.join(game, "app"))
        os.makedirs(os.path.join(game, "metadata"))
        with open(os.path.join(game, "metadata", "game_metadata.txt"), "w") as f:
            f.write("devid=docs\ndevtitle=Docs\ngameid=%s\ngametitle=Docs\nversion=1.0\n" % DUMP_GAME_ID)
        with open(os.path.join(game, "app", "main.rb"), "w") as f:
            f.write("def tick args\nend\n")
        with open(os.path.join(game, "dump_cvars.rb"), "w") as f:
            f.write(CVAR_DUMP)
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_RENDER_DRIVER="software",
                   SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null", KORVANE_NO_DIALOGS="1",
                   XDG_DATA_HOME=os.path.join(root, "xdg"), ASAN_OPTIONS="detect_leaks=0")
        run = subprocess.run([local, game, "--eval", "dump_cvars.rb", "--no-tick"], cwd=root, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        try:
            listing = open(os.path.join(game, "cvars.tsv"), encoding="utf-8").read()
        except OSError:
            listing = ""
    rows = []
    for line in listing.split("\n"):
        fields = line.split("\t")
        if len(fields) == 6 and fields[0] == "cvar":
            rows.append(fields[1:])
    if run.returncode != 0 or not rows:
        sys.stderr.write("docs.py: the engine did not list its settings (exit %d)\n%s\n%s\n" %
                         (run.returncode, run.stdout.decode("utf-8", "replace")[-2000:],
                          run.stderr.decode("utf-8", "replace")[-2000:]))
        sys.exit(1)
    out = ["| name | type | default | description |", "|---|---|---|---|"]
    for name, kind, default, locked, description in rows:
        # The start-up run gives the game directory a fixed name: a default built
        # from it is shown in general form.
        default = default.replace(DUMP_GAME_ID, "<gameid>")
        default_cell = "`%s`" % default if default else "(empty)"
        note = " (read at start-up only)" if locked and not name.startswith("game_metadata.") else ""
        out.append("| `%s` | %s | %s | %s%s |" % (name, kind, default_cell, escape_cell(description), note))
    return "\n".join(out) + "\n"


def escape_cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def main(argv):
    if len(argv) >= 4 and argv[0] == "cvars" and argv[3] == "--into":
        page = open(argv[2], encoding="utf-8").read()
        if CVARS_BEGIN not in page or CVARS_END not in page:
            sys.stderr.write("docs.py: %s has no cvars markers\n" % argv[2])
            return 1
        write_file(argv[2], substitute_cvars(page, cvars_table(argv[1])))
        return 0
    if len(argv) >= 3 and argv[0] == "cvars":
        write_file(argv[2], cvars_table(argv[1]))
        return 0
    if len(argv) >= 3 and argv[0] == "html":
        table = None
        if len(argv) >= 5 and argv[3] == "--cvars":
            table = open(argv[4], encoding="utf-8").read()
        build_html(argv[1], argv[2], table)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
