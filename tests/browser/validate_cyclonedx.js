// Validates a CycloneDX 1.6 JSON document against the official schema with
// the CycloneDX project's own validator, installed under the directory given.
//   node validate_cyclonedx.js <library dir> <bom.json>
// Exit status: 0 valid, 1 invalid (the errors are printed), 77 the library
// is not installed (the test is skipped).
'use strict';
const fs = require('fs');
const path = require('path');

const [dir, file] = process.argv.slice(2);
let CDX;
try {
  CDX = require(path.join(dir, 'node_modules', '@cyclonedx', 'cyclonedx-library'));
} catch (e) {
  console.log(`SKIP: the CycloneDX library is not installed in ${dir} (npm could not install it): ${e.message}`);
  process.exit(77);
}
const validator = new CDX.Validation.JsonStrictValidator(CDX.Spec.Version.v1dot6);
validator.validate(fs.readFileSync(file, 'utf8')).then(errors => {
  if (errors === null) {
    console.log(`${file}: valid CycloneDX 1.6`);
    process.exit(0);
  }
  console.log(`${file}: not valid CycloneDX 1.6:\n${JSON.stringify(errors, null, 2)}`);
  process.exit(1);
}, e => {
  if (e instanceof CDX.Validation.MissingOptionalDependencyError) {
    console.log(`SKIP: the validator lacks an optional package: ${e.message}`);
    process.exit(77);
  }
  console.log(`validation failed: ${e.stack || e}`);
  process.exit(1);
});
