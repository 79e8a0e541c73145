// Runs a batch file under DOSBox-X, headless in Node, on a tree of files:
// every file under ROOT is put in the emulator's home folder, the batch
// E:\RUN.BAT runs with ROOT/E as E: (it mounts the rest itself, by paths
// relative to ROOT), and when it has ECHOed BATCH FINISHED every file is
// written back to ROOT, the new ones among them.
//   node run.js EMULATORS_DIR ROOT [SECONDS [CYCLES]]
// CYCLES is the CPU's speed as DOSBox-X's cycles setting takes it (default
// max).
// Exits 0 when the batch finished, 3 when it did not in time, 77 when the
// package is not there. DOSBox-X's wasm build at times dies as a program
// ends; ROOT is then left as it was, and the caller may run it again.
const fs = require("fs");
const path = require("path");

const [pkgdir, root, secs, cycles] = process.argv.slice(2);
const emulators = require("./load.js")(pkgdir);

// Files by their path under ROOT, and the directories that hold none
// (the emulator makes a file's directories, not empty ones).
function walk(dir, rel, files, empty) {
  const ents = fs.readdirSync(dir, { withFileTypes: true });
  if (ents.length === 0 && rel)
    empty.push(rel);
  for (const e of ents) {
    const r = rel ? rel + "/" + e.name : e.name;
    if (e.isDirectory())
      walk(path.join(dir, e.name), r, files, empty);
    else if (e.isFile())
      files.push(r);
  }
}

// Every file of an fsTree node, by its path.
function leaves(node, rel, out) {
  for (const n of node.nodes || []) {
    const r = rel ? rel + "/" + n.name : n.name;
    if (n.nodes)
      leaves(n, r, out);
    else
      out.push(r);
  }
  return out;
}

async function main() {
  const files = [], empty = [];
  walk(root, "", files, empty);
  // Each empty directory with its parents, outermost first (MD makes one
  // level; one already there is an error that does no harm).
  const dirs = [];
  for (const d of empty)
    d.split("/").forEach((_, i, parts) => {
      const p = parts.slice(0, i + 1).join("\\");
      if (!dirs.includes(p))
        dirs.push(p);
    });
  const md = dirs.map((d) => "MD H:\\" + d + " > NUL\n").join("");
  const conf = "[cpu]\ncore=normal\ncycles=" + (cycles || "max") + "\n[autoexec]\nmount h . > NUL\n" + md +
               "mount e E > NUL\ne:\nCALL RUN.BAT\nECHO BATCH FINISHED\n";
  const init = [{ dosboxConf: conf, jsdosConf: { version: "8" } }];
  for (const f of files)
    init.push({ path: f, contents: new Uint8Array(fs.readFileSync(path.join(root, f))) });
  const ci = await emulators.dosboxXDirect(init);
  // The console, for the caller to show when something went wrong; and the
  // batch's end, which it ECHOes there. Nothing else calls into the
  // emulator while it runs.
  let done = false;
  ci.events().onStdout((m) => {
    process.stdout.write(m);
    done ||= m.includes("BATCH FINISHED");
  });
  const read = async (f) => { try { return Buffer.from(await ci.fsReadFile(f)); } catch (e) { return null; } };
  const until = Date.now() + 1000 * Number(secs || 300);
  while (!done) {
    if (Date.now() > until) {
      console.log("the batch did not finish in time");
      process.exit(3);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  // Everything read first, then written: a death on the way leaves ROOT as it was.
  const back = [];
  for (const f of leaves(await ci.fsTree(), "", [])) {
    const bytes = await read(f);
    if (bytes !== null && !f.startsWith(".") && !f.includes("/."))
      back.push([f, bytes]);
  }
  for (const [f, bytes] of back) {
    fs.mkdirSync(path.dirname(path.join(root, f)), { recursive: true });
    fs.writeFileSync(path.join(root, f), bytes);
  }
  await ci.exit();
  process.exit(0);
}

main().catch((e) => {
  console.log("DOSBox-X failed: " + e);
  process.exit(2);
});
