// Writes the package's copyright file in the machine-readable format: the project's own part
// (copyright.in, configured), then the libraries that the page bundles into the executable (the
// production packages of ui/package-lock.json), grouped by licence and copyright lines as their
// licence files give them, and each licence's text once.
// Usage: node copyright.mjs HEAD UI_DIR OUTPUT
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [head, ui, output] = process.argv.slice(2);
if (!output) {
  console.error("usage: node copyright.mjs HEAD UI_DIR OUTPUT");
  process.exit(1);
}

const lock = JSON.parse(readFileSync(join(ui, "package-lock.json"), "utf8"));
// A copyright line of a licence file, not the licence's own talk of notices, holders and owners.
const kCopyright = /^\s*Copyright\s+((\(c\)|©)\s*\S|\d{4})(?!.*\b(notice|holders?|owners?)\b)(?!.*\[yyyy\])/i;

function licence_file(dir) {
  const name = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  return name ? readFileSync(join(dir, name), "utf8") : "";
}

const packages = Object.entries(lock.packages)
  .filter(([path, info]) => path && !info.dev && !info.devOptional)
  .map(([path, info]) => {
    const dir = join(ui, path);
    const text = existsSync(dir) ? licence_file(dir) : "";
    const lines = text.split("\n");
    let copyright = [...new Set(lines.filter((l) => kCopyright.test(l)).map((l) => l.trim()))];
    if (copyright.length === 0) {
      const author = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")).author;
      const name = typeof author === "string" ? author.replace(/\s*[<(].*$/, "") : author?.name;
      copyright = [name || `the authors of ${path.replace(/^.*node_modules\//, "")}`];
    }
    copyright = copyright.map((l) => l.replace(/^Copyright\s+(\(c\)\s*|©\s*)?/i, ""));
    const body = lines.filter((l) => !kCopyright.test(l));
    return { path, licence: info.license ?? "unknown", copyright, body };
  })
  .sort((a, b) => (a.path < b.path ? -1 : 1));

// Multi-line field values: continuation lines start with a space, an empty line is " .".
const field = (lines) => lines.map((l, i) => (i === 0 ? l : ` ${l}`.replace(/^ $/, " ."))).join("\n");

const groups = new Map();
for (const p of packages) {
  const key = `${p.licence}\n${p.copyright.join("\n")}`;
  if (!groups.has(key)) groups.set(key, { ...p, paths: [] });
  groups.get(key).paths.push(`ui/${p.path}/*`);
}

const paragraphs = [...groups.values()].map((g) =>
  [
    `Files: ${field(g.paths)}`,
    `Copyright: ${field(g.copyright)}`,
    `License: ${g.licence}`,
  ].join("\n"),
);

// Each licence's text once: Debian's own copy where it has one, else the first licence file's
// text without its copyright lines and title.
const licences = [...new Set(packages.map((p) => p.licence))].sort().map((id) => {
  const common = `/usr/share/common-licenses/${id}`;
  if (existsSync(common)) {
    return `License: ${id}\n On Debian systems the full text of the licence is in ${common}.`;
  }
  const source = packages.find((p) => p.licence === id && p.body.join("").trim());
  let body = (source?.body ?? [`See the licence ${id}.`]).map((l) => l.trimEnd());
  while (body.length && (!body[0].trim() || /licen[cs]e\s*(\(.*\))?\s*$/i.test(body[0]))) body.shift();
  while (body.length && !body[body.length - 1].trim()) body.pop();
  body = body.filter((l, i) => l.trim() || body[i - 1]?.trim());
  return `License: ${id}\n${body.map((l) => (l.trim() ? ` ${l.trim()}` : " .")).join("\n")}`;
});

writeFileSync(output, [readFileSync(head, "utf8").trimEnd(), ...paragraphs, ...licences].join("\n\n") + "\n");
