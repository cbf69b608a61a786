'use strict';
// After install: this package's command becomes the platform's executable itself, so that no
// JavaScript stands between the shell and tarrow. npm has linked bin/tarrow into its bin folder
// by now; the file behind the link is replaced in one rename, and when anything here fails the
// small launcher stays in its place and still runs the executable.
const fs = require('fs');
const path = require('path');
const {executablePath} = require('./platform');

function sameFile(a, b) {
  try {
    const [x, y] = [fs.statSync(a), fs.statSync(b)];
    return x.dev === y.dev && x.ino === y.ino;
  } catch {
    return false;
  }
}

function main() {
  let source;
  try {
    source = executablePath();
  } catch (e) {
    process.stderr.write(`tarrow: ${e.message}\n`);
    return;
  }
  const target = path.join(__dirname, 'bin', 'tarrow');
  const temporary = `${target}.${process.pid}.tmp`;
  // Already in place (the script run again, by npm rebuild): a rename between two links of one
  // file does nothing and would leave the temporary link behind.
  if (sameFile(source, target)) return;
  try {
    try {
      fs.linkSync(source, temporary);
    } catch {
      fs.copyFileSync(source, temporary);
    }
    fs.chmodSync(temporary, 0o755);
    fs.renameSync(temporary, target);
  } catch (e) {
    fs.rmSync(temporary, {force: true});
    process.stderr.write(`tarrow: the launcher stays in place (${e.message})\n`);
  }
}

main();
