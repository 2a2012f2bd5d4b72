"""TypeScript and JavaScript as applications write them, in typed mode: module aliases and
workspaces, CommonJS and AMD modules, functions defined by assignment or in object literals,
wrapped components, route handlers, and no guessed edges into libraries."""

import pytest

from tessaron._tessaron_native import PyAnalysisConfig, analyze


def typed(path):
    return analyze(str(path), PyAnalysisConfig(call_resolution="typed"))


def named(path):
    return analyze(str(path), PyAnalysisConfig(call_resolution="name"))


def imports(doc):
    return {(i["from"], i["to"]) for i in doc["imports"]["file_imports"]}


def calls(doc):
    return {(c["from"], c["to"]) for c in doc["calls"]}


def symbol_ids(doc):
    return {s["id"] for s in doc["symbols"]}


MODULES_REPO = {
    # Comments and trailing commas, as tsconfig files are written; `paths` in a base config
    # that app/ extends and server/ overrides.
    "tsconfig.base.json": (
        "{\n  // shared settings\n  \"compilerOptions\": {\n    \"baseUrl\": \".\",\n"
        "    /* aliases */\n    \"paths\": {\n      \"@shared/*\": [\"shared/*\"],\n"
        "      \"~/*\": [\"app/src/*\"],\n      \"config\": [\"shared/config.ts\"],\n    },\n  },\n}\n"
    ),
    "app/tsconfig.json": '{ "extends": "../tsconfig.base.json", }\n',
    "server/tsconfig.json": (
        '{ "extends": "../tsconfig.base.json",\n'
        '  "compilerOptions": { "baseUrl": ".", "paths": { "@server/*": ["src/*"] } } }\n'
    ),
    "shared/util.ts": "export function fmt(s: string) { return s; }\n",
    "shared/config.ts": "export function settings() { return 1; }\n",
    "app/src/models/user.ts": "export class User {\n  static findByPk(id: number) { return id; }\n}\n",
    "app/src/helper.ts": "export function helper() { return 2; }\n",
    "app/src/widgets/index.ts": "export function widget() { return 3; }\n",
    "app/src/main.ts": (
        'import { fmt } from "@shared/util";\n'
        'import { User } from "~/models/user";\n'
        'import { helper } from "./helper.js";\n'
        'import { widget } from "~/widgets";\n'
        'import { settings } from "config";\n'
        'import { render } from "react-dom";\n'
        "export function main() {\n  fmt('a');\n  User.findByPk(1);\n  helper();\n  widget();\n  settings();\n  render();\n}\n"
    ),
    "server/src/lib/db.ts": "export function connect() { return 4; }\n",
    "server/src/index.ts": 'import { connect } from "@server/lib/db";\nexport function boot() { connect(); }\n',
    # A workspace: packages imported by name reach their sources, not their build output.
    "package.json": '{ "name": "acme", "private": true, "workspaces": ["libs/*"] }\n',
    "libs/core/package.json": '{ "name": "@acme/core", "main": "dist/index.js", "types": "dist/index.d.ts" }\n',
    "libs/core/src/index.ts": "export function coreFn() { return 5; }\n",
    "libs/core/src/extra.ts": "export function extraFn() { return 6; }\n",
    "libs/web/package.json": '{ "name": "@acme/web", "main": "src/app.ts" }\n',
    "libs/web/src/app.ts": (
        'import { coreFn } from "@acme/core";\nimport { extraFn } from "@acme/core/extra";\n'
        "export function start() { coreFn(); extraFn(); }\n"
    ),
    # Broken configurations are passed by, never a failure.
    "broken/tsconfig.json": '{ "compilerOptions": { "paths": { "x/*": [ ',
    "broken/a.ts": 'import { b } from "x/b";\nexport function a() { b(); }\n',
    "outside/tsconfig.json": '{ "extends": "../../../etc/tsconfig.json" }\n',
    "outside/c.ts": 'import { d } from "@shared/util";\nexport function c() { d(); }\n',
}


@pytest.mark.parametrize(
    "source, target",
    [
        ("app/src/main.ts", "shared/util.ts"),  # a `paths` wildcard of the extended config
        ("app/src/main.ts", "app/src/models/user.ts"),  # a second pattern
        ("app/src/main.ts", "app/src/helper.ts"),  # ".js" written for the ".ts" source
        ("app/src/main.ts", "app/src/widgets/index.ts"),  # a folder's index file through an alias
        ("app/src/main.ts", "shared/config.ts"),  # an exact pattern
        ("server/src/index.ts", "server/src/lib/db.ts"),  # the nearer config's own `paths`
        ("libs/web/src/app.ts", "libs/core/src/index.ts"),  # a workspace package's source
        ("libs/web/src/app.ts", "libs/core/src/extra.ts"),  # and a subpath of it
    ],
)
def test_typed_imports_follow_configs_and_workspaces(make_repo, source, target):
    repo = make_repo(MODULES_REPO)
    doc = typed(repo)
    assert (source, target) in imports(doc)
    # The name mode keeps to relative paths.
    assert (source, target) not in imports(named(repo))


def test_aliased_imports_feed_calls_and_unknown_packages_give_none(make_repo):
    repo = make_repo(MODULES_REPO)
    got = calls(typed(repo))
    main = "app/src/main.ts:main"
    for callee in ("shared/util.ts:fmt", "app/src/models/user.ts:User.findByPk", "app/src/helper.ts:helper",
                   "app/src/widgets/index.ts:widget", "shared/config.ts:settings"):
        assert (main, callee) in got
    assert ("server/src/index.ts:boot", "server/src/lib/db.ts:connect") in got
    assert ("libs/web/src/app.ts:start", "libs/core/src/index.ts:coreFn") in got
    assert ("libs/web/src/app.ts:start", "libs/core/src/extra.ts:extraFn") in got
    # A config outside the root is not read, and the one governing outside/ has no paths:
    # "@shared/util" is then a package that is not here.
    assert not {c for c in got if c[0] == "outside/c.ts:c"}
    assert not {c for c in got if c[0] == "broken/a.ts:a"}


COMMONJS_REPO = {
    "lib/user/index.js": (
        "const User = module.exports;\n"
        "require('./data')(User);\n"
        "User.exists = async function (uid) {\n  return User.getUserField(uid);\n};\n"
    ),
    "lib/user/data.js": (
        "module.exports = function (User) {\n"
        "  User.getUserField = async function (uid) {\n    return User.getUserData(uid);\n  };\n"
        "  User.getUserData = async function (uid) {\n    return helper(uid);\n  };\n"
        "  function helper(x) { return x; }\n"
        "};\n"
    ),
    "lib/util.js": (
        "exports.slugify = function (s) { return s; };\n"
        "module.exports.shout = (s) => s;\n"
        "exports.both = function (s) { return exports.slugify(s); };\n"
    ),
    "lib/tools.js": "function pad(s) { return s; }\nfunction wrap(s) { return s; }\nmodule.exports = { pad, wrap };\n",
    "lib/api.js": (
        "const util = require('./util');\n"
        "const { shout } = require('./util');\n"
        "const tools = require('./tools');\n"
        "const User = require('./user');\n"
        "function Api() {}\n"
        "Api.prototype.run = function () {\n"
        "  util.slugify('x');\n  shout('y');\n  tools.pad('z');\n  User.exists(1);\n"
        "};\n"
        "module.exports = Api;\n"
    ),
}


def test_commonjs_export_forms_and_parameter_augmentation(make_repo):
    repo = make_repo(COMMONJS_REPO)
    doc = typed(repo)
    ids = symbol_ids(doc)
    for symbol in ("lib/user/index.js:User.exists", "lib/user/data.js:User.getUserField",
                   "lib/user/data.js:User.getUserData", "lib/util.js:slugify", "lib/util.js:shout",
                   "lib/api.js:Api.run"):
        assert symbol in ids
    got = calls(doc)
    expected = {
        ("lib/api.js:Api.run", "lib/util.js:slugify"),
        ("lib/api.js:Api.run", "lib/util.js:shout"),
        ("lib/api.js:Api.run", "lib/tools.js:pad"),
        ("lib/api.js:Api.run", "lib/user/index.js:User.exists"),
        # index.js's User is the User that data.js's body augments.
        ("lib/user/index.js:User.exists", "lib/user/data.js:User.getUserField"),
        ("lib/user/data.js:User.getUserField", "lib/user/data.js:User.getUserData"),
        ("lib/util.js:both", "lib/util.js:slugify"),
    }
    assert expected <= got
    assert ("lib/api.js", "lib/util.js") in imports(doc)
    assert ("lib/user/index.js", "lib/user/data.js") in imports(doc)
    # The name mode neither follows require() nor adds these symbols.
    name_doc = named(repo)
    assert not imports(name_doc)
    assert "lib/user/data.js:User.getUserField" not in symbol_ids(name_doc)


AMD_REPO = {
    "public/src/utils.js": (
        "define([], function () {\n  var utils = {};\n"
        "  utils.format = function (s) { return s; };\n  return utils;\n});\n"
    ),
    "public/src/alerts.js": (
        "define(['./utils', 'jquery'], function (utils, $) {\n  var alerts = {};\n"
        "  alerts.show = function (m) { utils.format(m); $(m).hide(); };\n  return alerts;\n});\n"
    ),
    "public/src/app.js": "require(['./alerts'], function (alerts) {\n  alerts.show('hi');\n});\n",
}


def test_amd_dependencies_are_modules_of_their_parameters(make_repo):
    repo = make_repo(AMD_REPO)
    doc = typed(repo)
    assert {("public/src/alerts.js", "public/src/utils.js"), ("public/src/app.js", "public/src/alerts.js")} <= imports(doc)
    got = calls(doc)
    assert ("public/src/alerts.js:alerts.show", "public/src/utils.js:utils.format") in got
    assert ("public/src/app.js:app", "public/src/alerts.js:alerts.show") in got


SYMBOLS_REPO = {
    "src/base.ts": (
        "export abstract class Repo {\n"
        "  abstract find(id: number): string;\n"
        "  load(id: number) { return this.find(id); }\n"
        "}\n"
        "export class Users extends Repo {\n"
        "  find(id: number) { return 'u' + id; }\n"
        "  onClick = () => { this.load(1); };\n"
        "}\n"
    ),
    "src/api.ts": (
        "export const api = {\n"
        "  get(path: string) { return fetchJson(path); },\n"
        "  post: (path: string) => fetchJson(path),\n"
        "};\n"
        "function fetchJson(path: string) { return path; }\n"
    ),
    "src/Panel.tsx": (
        "import { observer } from 'mobx-react';\n"
        "import { api } from './api';\n"
        "const Panel = observer(() => {\n  api.get('/x');\n  return <div />;\n});\n"
        "export default Panel;\n"
    ),
    "src/Card.tsx": (
        "import { api } from './api';\n"
        "export default function () {\n"
        "  function label() { return api.post('/y'); }\n"
        "  return label();\n"
        "}\n"
    ),
    "src/routes.ts": (
        "import Router from 'koa-router';\n"
        "import { api } from './api';\n"
        "const router = new Router();\n"
        "router.post('documents.info', auth(), async (ctx) => {\n  api.get('/doc');\n});\n"
        "function auth() { return 1; }\n"
        "export default router;\n"
    ),
}


def test_every_named_function_is_a_symbol_with_its_calls(make_repo):
    repo = make_repo(SYMBOLS_REPO)
    doc = typed(repo)
    ids = symbol_ids(doc)
    for symbol in ("src/base.ts:Repo", "src/base.ts:Repo.find", "src/base.ts:Repo.load", "src/api.ts:api.get",
                   "src/api.ts:api.post", "src/Panel.tsx:Panel", "src/Card.tsx:Card", "src/Card.tsx:Card.label",
                   "src/routes.ts:documents.info"):
        assert symbol in ids
    got = calls(doc)
    expected = {
        ("src/base.ts:Repo.load", "src/base.ts:Repo.find"),
        ("src/base.ts:Users.onClick", "src/base.ts:Repo.load"),
        ("src/api.ts:api.get", "src/api.ts:fetchJson"),
        ("src/api.ts:api.post", "src/api.ts:fetchJson"),
        ("src/Panel.tsx:Panel", "src/api.ts:api.get"),
        ("src/Card.tsx:Card.label", "src/api.ts:api.post"),
        ("src/Card.tsx:Card", "src/Card.tsx:Card.label"),
        ("src/routes.ts:documents.info", "src/api.ts:api.get"),
    }
    assert expected <= got
    # None of these is a symbol of the name mode.
    name_ids = symbol_ids(named(repo))
    assert not {"src/base.ts:Repo", "src/api.ts:api.get", "src/Panel.tsx:Panel", "src/routes.ts:documents.info"} & name_ids


LIBRARY_REPO = {
    "src/list.ts": (
        "export class List {\n  map(f: any) { return f; }\n  toJSON() { return {}; }\n  render() { return 1; }\n}\n"
    ),
    "src/use.tsx": (
        "import { render } from 'react-dom';\n"
        "import { Button } from '@ui/kit';\n"
        "export function use(items: string[], data: any) {\n"
        "  items.map((x) => x);\n"
        "  data.toJSON();\n"
        "  data.rows.map((r: any) => r);\n"
        "  render();\n"
        "  return <Button />;\n"
        "}\n"
        "export function Button2() { return 1; }\n"
    ),
}


def test_library_calls_and_builtin_method_names_get_no_edge(make_repo):
    repo = make_repo(LIBRARY_REPO)
    got = calls(typed(repo))
    assert not {c for c in got if c[0] == "src/use.tsx:use"}


def test_export_default_and_export_lists_export_the_files_own_declarations(make_repo):
    repo = make_repo({
        "src/store.ts": "class Store {\n  get() { return 1; }\n}\nexport default Store;\n",
        "src/util.ts": (
            "function fmt() { return 1; }\nfunction hidden() { return 2; }\nconst VALUE = 3;\n"
            "export { fmt, VALUE as value };\n"
        ),
        # A re-export names another file's declarations, none of this one's.
        "src/index.ts": "function local() { return 4; }\nexport { local as fmt } from './util';\n",
    })

    def exported(doc):
        return {s["id"]: s["exported"] for s in doc["symbols"] if s["parent"] is None}

    got = exported(typed(repo))
    assert got["src/store.ts:Store"] and got["src/util.ts:fmt"]
    assert not got["src/util.ts:hidden"] and not got["src/index.ts:local"]
    # The name mode keeps its reading: only declarations written with `export` are exported.
    assert not any(exported(named(repo)).values())
