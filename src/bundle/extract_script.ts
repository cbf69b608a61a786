// Reads ESZIP bundles from standard input and answers each with its source modules as one JSON
// line, [{"name": ..., "content": ...}, ...], and its diagnostics, framed (see the host side).
import { Parser } from "npm:@deno/eszip@0.106.0";

const VERSION_MARKER = "---KORVANTA-ESZIP-VERSION-ESZIP---";
const SKIPPED_PREFIXES = ["---", "npm:", "static:", "vfs:", "https:", "jsr:"];
const MAGICS = ["ESZIP_V2", "ESZIP2.1", "ESZIP2.2", "ESZIP2.3"];

type File = { name: string; content: string };

// The current bundle's diagnostics, one line per report.
let diagnostics = "";
const report = (...args: string[]): void => {
  diagnostics += args.join(" ") + "\n";
};
const describe = (err: unknown): string => String(err);

const encoder = new TextEncoder();
function writeAll(bytes: Uint8Array): void {
  for (let at = 0; at < bytes.length;) at += Deno.stdout.writeSync(bytes.subarray(at));
}
function writeHeader(status: number, ending: boolean, size: number, err: Uint8Array): void {
  writeAll(encoder.encode(`\0answer ${status} ${ending ? 1 : 0} ${size} ${err.length}\n`));
}
// An answer whose output is given whole (empty, for a failure).
function answer(status: number, output: Uint8Array[], ending: boolean): void {
  const size = output.reduce((n, part) => n + part.length, 0);
  const err = encoder.encode(diagnostics);
  writeHeader(status, ending, size, err);
  for (const part of output) writeAll(part);
  writeAll(err);
  diagnostics = "";
}

// The most output the host takes for a bundle of this size: its sources as JSON text, at most six
// bytes for each byte of the bundle, and 16 MiB for the rest.
const outputCap = (bundleSize: number): number => bundleSize * 6 + 16 * 2 ** 20;

// Part i of the files as one JSON array and a line feed: one file's text, encoded on its own, so
// that no string need hold them all.
function filePart(files: File[], i: number): Uint8Array {
  if (i === files.length) return encoder.encode(files.length === 0 ? "[]\n" : "]\n");
  return encoder.encode((i === 0 ? "[" : ",") + JSON.stringify(files[i]));
}

// The files' answer, made twice a file at a time: once to count its size for the header, once to
// write it, so that it is never held whole (redirects make one module's text that of any number
// of files). An answer larger than the host takes is only announced, as soon as the count passes
// that: the host ends this Deno on reading the header, and the script ends itself.
function answerFiles(files: File[], bundleSize: number): void {
  const cap = outputCap(bundleSize);
  let size = 0;
  for (let i = 0; i <= files.length; i++) {
    size += filePart(files, i).length;
    if (size > cap) {
      writeHeader(0, true, size, encoder.encode(diagnostics));
      Deno.exit(1);
    }
  }
  const err = encoder.encode(diagnostics);
  writeHeader(0, false, size, err);
  for (let i = 0; i <= files.length; i++) writeAll(filePart(files, i));
  writeAll(err);
  diagnostics = "";
}

// Ends the current bundle as failed; caught by the loop over the bundles.
class Fatal extends Error {}

// The reader does not reject bytes it cannot read: its wasm prints a panic message through
// console.error, raises an uncaught "unreachable" error and leaves the pending promise unsettled
// for good. The message is kept as the error's text, and the step under way decides the
// diagnostics, so such a bundle ends like any other failure instead of with a stack dump. The
// reader is unusable afterwards, so the script answers and ends; the host starts a fresh one.
let panicText = "";
console.error = (...args: unknown[]) => {
  const text = args.map(String).join(" ");
  const head = text.split("\n\nStack:")[0].split("\n").filter((l) => l !== "");
  panicText = head[head.length - 1] ?? text;
};
let step: string | null = null;

function fatalLines(label: string | null, err: unknown): void {
  if (label !== null) report(label, describe(err));
  report("Error in parseEszip:", describe(err));
  report("Fatal error:", describe(err));
}

function fatal(label: string | null, err: unknown): never {
  fatalLines(label, err);
  throw new Fatal();
}

function onUncaught(err: unknown): void {
  if (panicText !== "") err = new Error(`the bundle reader panicked: ${panicText}`);
  if (step !== null && step.startsWith("Error processing specifier:")) {
    // The remaining modules cannot be read either.
    report(step, describe(err));
    fatalLines(null, err);
  } else {
    fatalLines(step, err);
  }
  answer(1, [], true);
  Deno.exit(1);
}

globalThis.addEventListener("error", (e) => {
  e.preventDefault();
  onUncaught(e.error);
});
globalThis.addEventListener("unhandledrejection", (e) => {
  e.preventDefault();
  onUncaught(e.reason);
});

// Standard input, read in whatever chunks come and handed out by exact sizes.
const input = Deno.stdin.readable.getReader();
const chunks: Uint8Array[] = [];
let buffered = 0;

// Exactly n bytes, or null when the input ends first.
async function take(n: number): Promise<Uint8Array | null> {
  while (buffered < n) {
    const { value, done } = await input.read();
    if (done) return null;
    chunks.push(value);
    buffered += value.length;
  }
  if (chunks[0].length >= n) {
    const head = chunks[0];
    const bytes = head.subarray(0, n);
    if (head.length === n) chunks.shift();
    else chunks[0] = head.subarray(n);
    buffered -= n;
    return bytes;
  }
  const bytes = new Uint8Array(n);
  let at = 0;
  while (at < n) {
    const head = chunks[0];
    const part = Math.min(head.length, n - at);
    bytes.set(head.subarray(0, part), at);
    at += part;
    if (part === head.length) chunks.shift();
    else chunks[0] = head.subarray(part);
  }
  buffered -= n;
  return bytes;
}

// The next bundle, or null at the end of the input.
async function readBundle(): Promise<Uint8Array | null> {
  const pieces: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const head = await take(4);
    if (head === null) return null;
    const n = new DataView(head.buffer, head.byteOffset, 4).getUint32(0, true);
    if (n === 0) break;
    const piece = await take(n);
    if (piece === null) return null;
    pieces.push(piece);
    size += n;
  }
  if (pieces.length === 1) return pieces[0];
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return bytes;
}

async function runStep<T>(label: string, f: () => Promise<T>): Promise<T> {
  step = label;
  try {
    return await f();
  } catch (err) {
    fatal(label, err);
  } finally {
    step = null;
  }
}

// The path of a URL as it serialises (so a space stays %20); a specifier that is no absolute URL
// gives its last path piece.
function fileName(specifier: string): string {
  try {
    return new URL(specifier).pathname;
  } catch {
    report("Failed to parse URL:", specifier);
  }
  const pieces = specifier.split("/").filter((p) => p !== "");
  if (pieces.length === 0) throw new Error(`no file name in ${JSON.stringify(specifier)}`);
  return pieces[pieces.length - 1];
}

// Where an entry of the header leads: a module, or a redirect to another specifier.
type Link = { module: true } | { module: false; target: string };

// The module and redirect entries of the bundle's header, read from its bytes; null when they do
// not list exactly the specifiers the reader listed, in its order.
function headerLinks(bytes: Uint8Array, listed: string[]): Map<string, Link> | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = new TextDecoder("utf-8", { fatal: true });
  let at = 8;
  const u32 = (): number => {
    const n = view.getUint32(at);
    at += 4;
    return n;
  };
  const string = (): string => {
    const n = u32();
    if (at + n > bytes.length) throw new RangeError("cut short");
    at += n;
    return text.decode(bytes.subarray(at - n, at));
  };
  try {
    let digest = 32;
    const magic = text.decode(bytes.subarray(0, 8));
    if (magic === "ESZIP2.2" || magic === "ESZIP2.3") {
      const n = u32();
      let kind = 0, size = -1;
      for (let i = 0; i + 1 < n; i += 2) {
        if (bytes[at + i] === 0) kind = bytes[at + i + 1];
        if (bytes[at + i] === 1) size = bytes[at + i + 1];
      }
      at += n;
      digest = size >= 0 ? size : kind === 1 ? 32 : 0;
      at += digest;
    }
    const end = u32() + at;
    const links = new Map<string, Link>();
    while (at < end) {
      const specifier = string();
      const kind = bytes[at++];
      if (kind === 0) {
        at += 17;
        links.set(specifier, { module: true });
      } else if (kind === 1) {
        links.set(specifier, { module: false, target: string() });
      } else if (kind === 2) {
        at += 4; // an npm root, which the reader does not list or find
      } else {
        return null;
      }
    }
    if (at !== end || links.size !== listed.length) return null;
    let i = 0;
    for (const specifier of links.keys()) {
      if (specifier !== listed[i++]) return null;
    }
    return links;
  } catch {
    return null;
  }
}

// The source of each listed specifier, as the reader gives it: a redirect's is its chain's module's.
// Each chain is walked once and each module's text asked for once, so that a header of long
// chains costs time in proportion to its size; a specifier whose chain ends nowhere (a missing
// target, a loop) fails as the reader fails it. When the header does not read as the reader read
// it, every specifier is simply asked of the reader.
function sourceReader(
  parser: Parser,
  bytes: Uint8Array,
  listed: string[],
): (specifier: string) => Promise<string> {
  const links = headerLinks(bytes, listed);
  if (links === null) return (specifier) => parser.getModuleSource(specifier);
  const ends = new Map<string, string | null>(); // specifier -> the module it leads to
  const texts = new Map<string, string>();
  const endOf = (specifier: string): string | null => {
    const walked: string[] = [];
    const onWalk = new Set<string>();
    let end: string | null = null;
    for (let at = specifier;;) {
      const known = ends.get(at);
      if (known !== undefined) {
        end = known;
        break;
      }
      const link = links.get(at);
      if (link === undefined || onWalk.has(at)) break;
      if (link.module) {
        end = at;
        break;
      }
      walked.push(at);
      onWalk.add(at);
      at = link.target;
    }
    for (const w of walked) ends.set(w, end);
    return end;
  };
  return async (specifier) => {
    const end = endOf(specifier);
    if (end === null) throw new TypeError(`module '${specifier}' not found`);
    let text = texts.get(end);
    if (text === undefined) {
      text = await parser.getModuleSource(end) as string;
      texts.set(end, text);
    }
    return text;
  };
}

async function parseEszip(bytes: Uint8Array): Promise<File[]> {
  const parser = await runStep("Failed to create parser instance:", async () => {
    const p = await Parser.createInstance();
    if (!p) throw new Error("Failed to initialize parser");
    return p;
  });
  try {
    return await readModules(parser, bytes);
  } finally {
    try {
      parser.free();
    } catch {
      // nothing more to give back
    }
  }
}

async function readModules(parser: Parser, bytes: Uint8Array): Promise<File[]> {
  const specifiers: string[] = await runStep("Error parsing bytes:", () => {
    // Checked here because the reader panics on an unknown magic rather than failing.
    const magic = new TextDecoder().decode(bytes.subarray(0, 8));
    if (!MAGICS.includes(magic)) throw new Error("not an ESZIP v2 bundle");
    return parser.parseBytes(bytes);
  });
  // Sources can only be asked for once the reader has loaded them.
  await runStep("Error loading parser:", () => parser.load());

  // A bundle without the marker is of version 0; asking the reader for it would only fail.
  let version = 0;
  if (specifiers.includes(VERSION_MARKER)) {
    const text = await parser.getModuleSource(VERSION_MARKER);
    const n = parseInt(text, 10);
    version = Number.isNaN(n) ? 0 : n;
  }

  const source = sourceReader(parser, bytes, specifiers);
  const files: File[] = [];
  for (const specifier of specifiers) {
    if (SKIPPED_PREFIXES.some((p) => specifier.startsWith(p))) continue;
    step = `Error processing specifier: ${specifier}`;
    try {
      const content: string = await source(specifier);
      const qualified = version >= 2 && !specifier.startsWith("file://")
        ? "file://" + specifier
        : specifier;
      files.push({ name: fileName(qualified), content });
    } catch (err) {
      report(step, describe(err));
    }
    step = null;
  }
  return files;
}

for (;;) {
  let bytes: Uint8Array | null;
  try {
    bytes = await readBundle();
  } catch (err) {
    report("Fatal error:", describe(err));
    answer(1, [], true);
    Deno.exit(1);
  }
  if (bytes === null) break;
  panicText = "";
  step = null;
  try {
    const files = await parseEszip(bytes);
    answerFiles(files, bytes.length);
  } catch (err) {
    if (!(err instanceof Fatal)) fatalLines(null, err);
    answer(1, [], false);
  }
}
