'use strict';
// Where this machine's tarrow executable lies: in the package of its platform, which npm
// installed as an optional dependency (the others do not fit this machine and are skipped).
const packages = {
  'linux x64': '@tarrow/linux-x64',
  'linux arm64': '@tarrow/linux-arm64',
};

function executablePath() {
  const name = packages[`${process.platform} ${process.arch}`];
  if (name === undefined) {
    throw new Error(
      `tarrow has no executable for ${process.platform} on ${process.arch} ` +
        '(there are ones for Linux on x64 and arm64)');
  }
  try {
    return require.resolve(`${name}/bin/tarrow`);
  } catch {
    throw new Error(
      `the package ${name}, which holds tarrow's executable for this machine, is not installed: ` +
        'install tarrow again without --no-optional (or --omit=optional)');
  }
}

module.exports = {executablePath};
