#!/usr/bin/env python3
"""Tests of the generator itself: output is reproducible, unchanged files are not rewritten
(so a schema edit rebuilds only what depends on it), and schema mistakes are reported."""

import ast
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STORE = "desktop/store/velmora-store/model"


def generate(root, out, schemas, aggregate="velmora::store::model_types"):
    return subprocess.run(
        [sys.executable, os.path.join(HERE, "modelgen.py"), "--root", root, "--out", out,
         "--aggregate", aggregate] + [os.path.join(root, s) for s in schemas],
        capture_output=True, text=True)


def snapshot(out):
    files = {}
    for dirpath, _, names in os.walk(out):
        for n in names:
            p = os.path.join(dirpath, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, out)] = (f.read(), os.stat(p).st_mtime_ns)
    return files


class Generator(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        # A private copy of every schema (they import each other), so that the test may edit them.
        self.root = os.path.join(self.tmp, "root")
        for dirpath, _, names in os.walk(os.path.join(ROOT, "desktop")):
            for n in names:
                if n.endswith(".model"):
                    rel = os.path.relpath(os.path.join(dirpath, n), ROOT)
                    os.makedirs(os.path.dirname(os.path.join(self.root, rel)), exist_ok=True)
                    shutil.copy(os.path.join(ROOT, rel), os.path.join(self.root, rel))
        self.schemas = sorted(os.path.join(STORE, n)
                              for n in os.listdir(os.path.join(self.root, STORE))
                              if n.endswith(".model"))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_generating_twice_gives_identical_files(self):
        a, b = os.path.join(self.tmp, "a"), os.path.join(self.tmp, "b")
        for out in (a, b):
            r = generate(self.root, out, self.schemas)
            self.assertEqual(r.returncode, 0, r.stderr)
        sa, sb = snapshot(a), snapshot(b)
        self.assertEqual(sorted(sa), sorted(sb))
        for name in sa:
            self.assertEqual(sa[name][0], sb[name][0], name)
        self.assertIn("velmora/store/model/menu.hpp", sa)
        self.assertIn("src/values_json.cpp", sa)

    def test_a_schema_edit_rewrites_only_its_own_outputs(self):
        out = os.path.join(self.tmp, "out")
        self.assertEqual(generate(self.root, out, self.schemas).returncode, 0)
        before = snapshot(out)
        self.assertEqual(generate(self.root, out, self.schemas).returncode, 0)
        self.assertEqual(before, snapshot(out), "an unchanged schema rewrites nothing")

        path = os.path.join(self.root, STORE, "app_status.model")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("    Settings;\n", "    Settings;\n    Help;\n"))
        self.assertEqual(generate(self.root, out, self.schemas).returncode, 0)
        after = snapshot(out)
        changed = sorted(n for n in after if after[n] != before[n])
        self.assertEqual(changed, ["src/app_status_arbitrary.cpp", "src/app_status_core.cpp",
                                   "src/app_status_json.cpp",
                                   "velmora/store/model/app_status.hpp"])

    def test_schema_mistakes_are_reported_with_their_place(self):
        cases = [
            ("record A { x: Missing; }", "unknown type Missing"),
            ("record A { x: i32; x: i32; }", "a field name is used twice"),
            ("union U tag kind { A; A; }", "has a tag twice"),
            ("record A { b: B; }\nrecord B { a: A; }", "contains itself by value"),
            ("record A { x: list<usize>; }", "usize stands only as a field's whole type"),
            ("record A { x: pair<usize, i32>; }", "usize stands only as a field's whole type"),
            ("record A { x: pair<Missing, i32>; }", "unknown type Missing"),
            ("record A { @secret x: i32; }", "unknown annotation @secret"),
            ("recrod A {}", "expected record, enum or union"),
            ("patch Missing;", "patch of unknown record Missing"),
            ("record N { a: i32; }\nbuilder N;", "builder of N needs `patch N;`"),
            ("record N { a: i32; }\npatch N;\nbuilder N;", "needs a record NScope"),
            ("@ordered record A { x: string; }", "@ordered needs a record of one unnamed"),
            ("@ordered record A(f64);", "@ordered needs a record of one unnamed"),
            ('@self_tag("kind") record A { kind: i32; }', "@self_tag(\"key\") needs a record"),
            ("@self_tag record A { x: i32; }", "@self_tag(\"key\") needs a record"),
            ("@single_key union U tag kind { A; }", "@single_key needs an external union"),
            ('@self_tag("kind") record A(string);', "@self_tag(\"key\") needs a record"),
            ('forward Menu from "desktop/store/velmora-store/model/menu.model";\n'
             "record A { m: Menu; }", "Menu is only declared here: hold it in box<>"),
            ('forward Menu from "desktop/store/velmora-store/model/menu.model";\n'
             "record A { m: list<Menu>; }", "Menu is only declared here: hold it in box<>"),
            ('forward Menu from "desktop/store/velmora-store/model/app.model";', "Menu is no record"),
            ('forward RichText from "desktop/rich-text/velmora-rich-text/model/rich_text.model";',
             "RichText belongs to another library"),
        ]
        for body, message in cases:
            path = os.path.join(self.root, STORE, "broken.model")
            with open(path, "w", encoding="utf-8") as f:
                f.write("namespace velmora::store;\n" + body + "\n")
            r = generate(self.root, os.path.join(self.tmp, "x"),
                         [os.path.join(STORE, "broken.model")])
            self.assertEqual(r.returncode, 1, body)
            self.assertIn(message, r.stderr, body)
            self.assertIn("broken.model", r.stderr, body)

    def generate_one(self, name, body):
        """Writes `body` as the store schema `<name>.model`, generates it alone and returns the
        output directory and the generated header."""
        with open(os.path.join(self.root, STORE, name + ".model"), "w", encoding="utf-8") as f:
            f.write("namespace velmora::store;\n" + body)
        out = os.path.join(self.tmp, name)
        r = generate(self.root, out, [os.path.join(STORE, name + ".model")])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, "velmora/store/model/%s.hpp" % name), encoding="utf-8") as f:
            return out, f.read()

    def test_a_patch_twin_follows_its_node_field_by_field(self):
        out, header = self.generate_one(
            "twin", "record Item { id: string; }\n"
            "record Node { a: i32; b: string?; m: map<Item>; l: list<Item>; }\n"
            "patch Node;\n")
        body = header[header.index("struct NodePatch {"):]
        body = body[:body.index("};")]
        fields = [line.strip() for line in body.splitlines()[1:] if line.strip()
                  and not line.strip().startswith("//")]
        self.assertEqual(fields, [
            "std::optional<std::int32_t> a;",
            "std::optional<std::optional<std::string>> b;",
            "std::optional<::velmora::model::IdMap<::velmora::store::Item>> m;",
            "::velmora::model::IdMap<::velmora::store::Item> m_minsert;",
            "std::vector<std::string> m_mremove;",
            "std::vector<std::pair<std::uint32_t, ::velmora::store::Item>> l_linsert;",
            "std::vector<std::uint32_t> l_lremove;",
            "std::vector<::velmora::store::Item> l_lappend;",
            "std::optional<std::vector<::velmora::store::Item>> l;",
        ])
        self.assertIn("NodePatch apply_node_patch(::velmora::store::Node& node, "
                      "const NodePatch& patch);", header)
        self.assertIn("bool has_changes(const NodePatch& patch);", header)
        with open(os.path.join(out, "src/twin_json.cpp"), encoding="utf-8") as f:
            source = f.read()
        self.assertIn("Presence::Defaulted", source)
        self.assertIn("if (!value.m_minsert.empty()) {", source)

    def test_a_pair_holds_any_two_types(self):
        _, header = self.generate_one(
            "pairs", "record Holder { a: pair<Item, list<string>>; b: pair<list<f64>?, Item>; }\n"
            "record Item { id: string; }\n")
        self.assertIn("std::pair<::velmora::store::Item, std::vector<std::string>> a;", header)
        self.assertIn("std::pair<std::optional<std::vector<double>>, ::velmora::store::Item> b;",
                      header)
        # A pair holds its elements by value: Item is declared before Holder.
        self.assertLess(header.index("struct Item {"), header.index("struct Holder {"))

    def test_raw_fields_and_single_key_unions(self):
        out, header = self.generate_one(
            "raw", "record Held { body: raw; more: list<raw>?; }\n"
            "@single_key union Frame external { Open(u32); Body(raw); }\n")
        self.assertIn("::velmora::json::RawValue body;", header)
        self.assertIn("std::optional<std::vector<::velmora::json::RawValue>> more;", header)
        self.assertIn("static Frame make_body(::velmora::json::RawValue value);", header)
        with open(os.path.join(out, "src/raw_json.cpp"), encoding="utf-8") as f:
            source = f.read()
        self.assertIn('k_frame_union{"Frame", "enum Frame", "", k_frame_tags, 2, true};', source)
        self.assertIn("::velmora::model::write_sorted(w, (value.body));", source)

    def test_a_name_two_namespaces_declare_is_written_qualified_where_both_are_seen(self):
        # The store's and the renderer's VideoMetadata are different types; a schema that imports
        # both must say which one it means, and may use either.
        path = os.path.join(self.root, "desktop/velmora/model/both.model")
        imports = ('namespace velmora::app;\n'
                   'import "desktop/store/velmora-store/model/root.model";\n'
                   'import "desktop/media/velmora-render/model/timeline.model";\n')
        out = os.path.join(self.tmp, "both")
        cases = [
            ("record A { m: VideoMetadata; }", "type VideoMetadata is ambiguous "
             "(velmora::render::VideoMetadata, velmora::store::VideoMetadata): write it qualified"),
            ("record A { m: velmora::media::VideoMetadata; }",
             "unknown type velmora::media::VideoMetadata"),
            ("record A { m: velmora::render::RenderColorMissing; }",
             "unknown type velmora::render::RenderColorMissing"),
            ("record VideoMetadata { a: i32; }\nrecord VideoMetadata { b: i32; }",
             "type VideoMetadata is declared twice"),
        ]
        for body, message in cases:
            with open(path, "w", encoding="utf-8") as f:
                f.write(imports + body + "\n")
            r = generate(self.root, out, ["desktop/velmora/model/both.model"],
                         "velmora::app::model_types")
            self.assertEqual(r.returncode, 1, body)
            self.assertIn(message, r.stderr, body)

        with open(path, "w", encoding="utf-8") as f:
            f.write(imports +
                    "record A { s: velmora::store::VideoMetadata?; r: list<velmora::render::"
                    "VideoMetadata>; b: LayerBoundingBox; }\n"
                    "record VideoMetadata { own: i32; }\n"
                    "record B { m: VideoMetadata; }\n")
        r = generate(self.root, out, ["desktop/velmora/model/both.model"],
                     "velmora::app::model_types")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, "velmora/app/model/both.hpp"), encoding="utf-8") as f:
            header = f.read()
        for line in ("std::optional<::velmora::store::VideoMetadata> s;",
                     "std::vector<::velmora::render::VideoMetadata> r;",
                     "::velmora::render::LayerBoundingBox b;",
                     "::velmora::app::VideoMetadata m;"):
            self.assertIn(line, header)


class Modules(unittest.TestCase):
    def test_the_generator_modules_import_one_way(self):
        mods = {n[:-3] for n in os.listdir(HERE) if n.endswith(".py") and n != "test_modelgen.py"}
        deps = {}
        for m in mods:
            with open(os.path.join(HERE, m + ".py"), encoding="utf-8") as f:
                tree = ast.parse(f.read())
            deps[m] = set()
            for node in ast.walk(tree):
                if isinstance(node, ast.Import):
                    deps[m] |= {a.name for a in node.names if a.name in mods}
                elif isinstance(node, ast.ImportFrom) and node.module in mods:
                    deps[m].add(node.module)
        done = set()

        def visit(m, path):
            self.assertNotIn(m, path, "import cycle: " + " -> ".join(path + [m]))
            if m not in done:
                for d in sorted(deps[m]):
                    visit(d, path + [m])
                done.add(m)

        for m in sorted(mods):
            visit(m, [])


if __name__ == "__main__":
    unittest.main()
