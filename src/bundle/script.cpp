#include "bundle/script.h"

namespace tarrow::bundle {

// Protocol: the bundle on standard input; on success one line on standard output, a JSON array of
// {"name", "content"} objects, and status 0; on a fatal failure the diagnostics "Error in
// parseEszip:" and "Fatal error:" (after the failing step's own label) and status 1.
const std::string_view kExtractionScript =
    R"TS(// Reads an ESZIP bundle on standard input and prints its source modules as one JSON line:
// [{"name": ..., "content": ...}, ...]. Diagnostics go to standard error.
import { Parser } from "npm:@deno/eszip@0.106.0";

const VERSION_MARKER = "---KORVANTA-ESZIP-VERSION-ESZIP---";
const SKIPPED_PREFIXES = ["---", "npm:", "static:", "vfs:", "https:", "jsr:"];
const MAGICS = ["ESZIP_V2", "ESZIP2.1", "ESZIP2.2", "ESZIP2.3"];

type File = { name: string; content: string };

const report = console.error.bind(console);
const describe = (err: unknown): string => String(err);

// The reader does not reject bytes it cannot read: its wasm prints a panic message through
// console.error, raises an uncaught "unreachable" error and leaves the pending promise unsettled
// for good. The message is kept as the error's text, and the step under way decides the
// diagnostics, so such a bundle ends like any other failure instead of with a stack dump.
let panicText = "";
console.error = (...args: unknown[]) => {
  const text = args.map(String).join(" ");
  const head = text.split("\n\nStack:")[0].split("\n").filter((l) => l !== "");
  panicText = head[head.length - 1] ?? text;
};
let step: string | null = null;

function fatal(label: string | null, err: unknown): never {
  if (label !== null) report(label, describe(err));
  report("Error in parseEszip:", describe(err));
  report("Fatal error:", describe(err));
  Deno.exit(1);
}

function onUncaught(err: unknown): void {
  if (panicText !== "") err = new Error(`the bundle reader panicked: ${panicText}`);
  if (step === null) fatal(null, err);
  if (step.startsWith("Error processing specifier:")) {
    // The reader is unusable after a panic, so the remaining modules cannot be read either.
    report(step, describe(err));
    fatal(null, err);
  }
  fatal(step, err);
}

globalThis.addEventListener("error", (e) => {
  e.preventDefault();
  onUncaught(e.error);
});
globalThis.addEventListener("unhandledrejection", (e) => {
  e.preventDefault();
  onUncaught(e.reason);
});

async function readInput(): Promise<Uint8Array> {
  const chunks: Uint8Array[] = [];
  let size = 0;
  for await (const chunk of Deno.stdin.readable) {
    chunks.push(chunk);
    size += chunk.length;
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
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

async function parseEszip(bytes: Uint8Array): Promise<File[]> {
  const parser = await runStep("Failed to create parser instance:", async () => {
    const p = await Parser.createInstance();
    if (!p) throw new Error("Failed to initialize parser");
    return p;
  });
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

  const files: File[] = [];
  for (const specifier of specifiers) {
    if (SKIPPED_PREFIXES.some((p) => specifier.startsWith(p))) continue;
    step = `Error processing specifier: ${specifier}`;
    try {
      const content: string = await parser.getModuleSource(specifier);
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

let input: Uint8Array;
try {
  input = await readInput();
} catch (err) {
  report("Fatal error:", describe(err));
  Deno.exit(1);
}
let files: File[];
try {
  files = await parseEszip(input);
} catch (err) {
  fatal(null, err);
}
const out = new TextEncoder().encode(JSON.stringify(files) + "\n");
for (let at = 0; at < out.length;) at += await Deno.stdout.write(out.subarray(at));
)TS";

}  // namespace tarrow::bundle
