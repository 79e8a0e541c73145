// Loads the npm package emulators from pkgdir, whose DOSBox-X runs
// headless in Node, and returns it; exits 77 (the test is then skipped)
// when it is not there.
const fs = require("fs");
const path = require("path");

module.exports = function LOAD(pkgdir) {
  const entry = path.join(pkgdir || "", "dist", "emulators.js");
  if (!pkgdir || !fs.existsSync(entry)) {
    console.log(`skipped: the npm package emulators is not installed in ${pkgdir} (.ci/run installs it)`);
    process.exit(77);
  }
  require(entry);
  const emulators = globalThis.emulators;
  emulators.pathPrefix = path.join(pkgdir, "dist") + "/";
  return emulators;
};
