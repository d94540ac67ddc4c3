"""Runs the Python examples of README.md against the built library, as a
reader would type them: every `>>>` line with its `...` continuations, and
the output shown after it, checked by doctest.

    python3 readme_test.py README.md LIBRARY SOURCE_ROOT

The examples name the library as build/ai-tools/capi/libravunative.so and
the sample files as samples/..., relative to a fresh clone's top directory.
They run in a scratch directory laid out that way (the library and the
samples linked in), so they pass whatever the build directory is called and
write nothing into the sources. A crash of the interpreter, an output other
than the README's, or a README without examples fails the run."""

import doctest
import os
import sys
import tempfile

readme, library, source_root = sys.argv[1:4]
with open(readme, encoding="utf-8") as f:
    text = f.read()
test = doctest.DocTestParser().get_doctest(text, {}, "README.md", readme, 0)
if not test.examples:
    print("FAIL: README.md holds no >>> examples", file=sys.stderr)
    sys.exit(1)

with tempfile.TemporaryDirectory() as scratch:
    lib_dir = os.path.join(scratch, "build", "ai-tools", "capi")
    os.makedirs(lib_dir)
    os.symlink(os.path.abspath(library), os.path.join(lib_dir, "libravunative.so"))
    os.symlink(os.path.join(os.path.abspath(source_root), "samples"), os.path.join(scratch, "samples"))
    os.chdir(scratch)
    runner = doctest.DocTestRunner(verbose=False)
    runner.run(test)
    results = runner.summarize(verbose=False)
    os.chdir(source_root)

if results.failed:
    sys.exit(1)
print("ok: %d examples" % results.attempted)
