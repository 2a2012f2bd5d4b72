// The report's views. Everything is read from the inlined data block: symbols,
// files, communities and processes are numbered by their position in its lists.
(function () {
  "use strict";

  var marks = { vendor: window.tessaronVendorStart, start: performance.now() };
  var D = JSON.parse(document.getElementById("tessaron-data").textContent);
  marks.parsed = performance.now();
  var S = D.symbols, F = D.files, C = D.communities, P = D.processes;
  var nSym = S.name.length, nFile = F.path.length, nCom = C.id.length;
  var calls = D.calls, nCalls = calls.length / 4;
  // Callers and symbol files arrive as differences from the previous entry.
  (function () {
    var k, sum = 0;
    for (k = 0; k < calls.length; k += 4) { sum += calls[k]; calls[k] = sum; }
    for (k = 0, sum = 0; k < nSym; k++) { sum += S.file[k]; S.file[k] = sum; }
  })();
  // Test code: files by the engine's rule, communities mostly made of it. While
  // hideTests is on, views, lists and counts leave it out and say how much.
  var isTestFile = new Uint8Array(nFile), isTestCommunity = new Uint8Array(nCom);
  (F.test || []).forEach(function (f) { isTestFile[f] = 1; });
  (C.test || []).forEach(function (c) { isTestCommunity[c] = 1; });
  var hideTests = !!D.meta.testsHidden;
  function testSymbol(s) { return s >= 0 && isTestFile[S.file[s]] === 1; }
  function hiddenSymbol(s) { return hideTests && testSymbol(s); }
  function hiddenFile(f) { return hideTests && isTestFile[f] === 1; }
  function hiddenCommunity(c) { return hideTests && isTestCommunity[c] === 1; }
  // A community of code and tests is named after its code while tests are hidden.
  var codeLabel = new Map();
  for (var cl = 0; cl < (C.codeLabel || []).length; cl += 2) codeLabel.set(C.codeLabel[cl], C.codeLabel[cl + 1]);
  function communityLabel(c) { return hideTests && codeLabel.has(c) ? codeLabel.get(c) : C.label[c]; }
  function hiddenProcess(p) { var steps = P.steps[p]; return hideTests && steps.length > 0 && hiddenSymbol(steps[0]); }
  function visible(list, hidden) {
    if (!hideTests) return list;
    var out = [];
    for (var k = 0; k < list.length; k++) if (!hidden(list[k])) out.push(list[k]);
    return out;
  }
  function hiddenNote(count, what) {
    return hideTests && count > 0 ? '<p class="note hidden-note">' + fmt(count) + " " + what + " in test code hidden.</p>" : "";
  }

  // What changed since an older analysis (report --diff): per file, per symbol, per community.
  var DIFF = D.diff || null, addedSymbol = new Set(), movedSymbol = new Map(), changedCommunity = new Map();
  if (DIFF) {
    DIFF.added.forEach(function (s) { addedSymbol.add(s); });
    DIFF.moved.forEach(function (m) { movedSymbol.set(m[0], m[1]); });
    DIFF.communities.forEach(function (c) { if (c[0] >= 0) changedCommunity.set(c[0], c[3] + c[4]); });
  }

  // Symbol ids: stored only when they are not "file:name" or "file:parent.name".
  var SID = S.id || {};
  // A number N stands for the usual id followed by "_N" (an overload).
  function symbolId(i) {
    var odd = SID[i];
    if (typeof odd === "string") return odd;
    var p = S.parent[i];
    return F.path[S.file[i]] + ":" + (p >= 0 && D.parents[p] ? D.parents[p] + "." : "") + S.name[i] + (odd === undefined ? "" : "_" + odd);
  }
  // Overloads are told apart by a "_N" after the name in their ids.
  function overloadSuffix(i) {
    var odd = SID[i];
    if (odd === undefined) return "";
    if (typeof odd === "number") return "_" + odd;
    var m = /_(\d+)$/.exec(odd);
    if (!m) return "";
    var stem = odd.slice(0, odd.length - m[0].length);
    return stem.slice(-S.name[i].length - 1) === "." + S.name[i] || stem.slice(-S.name[i].length - 1) === ":" + S.name[i] ? m[0] : "";
  }
  var lookups = {};
  function lookup(kind, key) {
    var map = lookups[kind];
    if (!map) {
      map = lookups[kind] = new Map();
      var k;
      if (kind === "symbol") for (k = 0; k < nSym; k++) { var id = symbolId(k); if (!map.has(id)) map.set(id, k); }
      else if (kind === "file") for (k = 0; k < nFile; k++) map.set(F.path[k], k);
      else if (kind === "community") for (k = 0; k < nCom; k++) map.set(C.id[k], k);
      else if (kind === "process") for (k = 0; k < P.id.length; k++) map.set(P.id[k], k);
    }
    var found = map.get(key);
    return found === undefined ? -1 : found;
  }
  function route_(kind, key) { return "#/" + kind + "/" + encodeURIComponent(key) + choiceSuffix; }
  var choiceSuffix = "";  // "?" and the reader's choices that differ from the defaults, or ""
  var LANGUAGE_COLOURS = {
    "Python": "#3b78b0", "Go": "#00a0b0", "Java": "#e07b00", "C#": "#2e9e44", "TypeScript": "#7b5cd6",
    "JavaScript": "#c9a400", "Rust": "#b7410e", "C": "#5f6b7a", "C++": "#e0468c", "VB.NET": "#8c564b"
  };
  var PALETTE = ["#17becf", "#bcbd22", "#9467bd", "#d62728", "#2ca02c", "#ff7f0e", "#1f77b4", "#8c564b"];

  // ---- helpers

  function h(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c];
    });
  }
  function fmt(n) { return Number(n).toLocaleString("en-US"); }
  function languageName(i) { return i >= 0 ? D.languages[i] : ""; }
  function languageColour(i) {
    if (i < 0) return "#9aa0a6";
    var name = D.languages[i];
    if (LANGUAGE_COLOURS[name]) return LANGUAGE_COLOURS[name];
    var hash = 0;
    for (var k = 0; k < name.length; k++) hash = (hash * 31 + name.charCodeAt(k)) | 0;
    return PALETTE[Math.abs(hash) % PALETTE.length];
  }
  // The map colours communities by primary language or by the folder they live in
  // (for a repository in one language). The largest folders get colours of their
  // own, the rest share a grey.
  var AREA_COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#17becf",
    "#bcbd22", "#393b79", "#637939", "#ad494a"];
  var OTHER_AREAS = "#b8bec6";
  var colourBy = D.diff ? "changes" : "area";
  var areaRank = null;  // area -> its place among the areas by members, largest first
  function rankedAreas() {
    if (areaRank) return areaRank;
    var areas = D.areas || [], members = new Float64Array(areas.length), order = [];
    var area = C.area || [];
    for (var c = 0; c < nCom; c++) if (area[c] >= 0 && !hiddenCommunity(c)) members[area[c]] += communitySize(c);
    for (var a = 0; a < areas.length; a++) order.push(a);
    order = order.filter(function (a) { return members[a] > 0; });
    order.sort(function (x, y) { return members[y] - members[x] || (areas[x] < areas[y] ? -1 : areas[x] > areas[y] ? 1 : 0); });
    areaRank = { order: order, place: new Int32Array(areas.length).fill(AREA_COLOURS.length), members: members };
    order.forEach(function (a, k) { areaRank.place[a] = k; });
    return areaRank;
  }
  function areaColour(a) {
    if (a === undefined || a < 0) return OTHER_AREAS;
    var place = rankedAreas().place[a];
    return place < AREA_COLOURS.length ? AREA_COLOURS[place] : OTHER_AREAS;
  }
  function changeColour(c) {
    var n = changedCommunity.get(c);
    if (!n) return "#d0d7de";
    var size = Math.max(1, communitySize(c)), share = Math.min(1, n / size);
    return share > 0.66 ? "#bc4c00" : share > 0.33 ? "#e16f24" : "#fb8f44";
  }
  function communityColour(c) {
    return colourBy === "area" ? areaColour((C.area || [])[c]) : colourBy === "changes" ? changeColour(c) : languageColour(C.lang[c]);
  }
  function areaName(a) { return a === "." ? "(top folder)" : a + "/"; }
  var CLASS_KINDS = { Class: 1, Interface: 1, Struct: 1, Enum: 1, Record: 1, Trait: 1, Impl: 1, Module: 1, Namespace: 1 };
  function classLike(s) { return CLASS_KINDS[D.kinds[S.kind[s]]] === 1; }
  function setTitle(text) { document.title = (text ? text + " · " : "") + (D.meta.repo || "repository") + " · Tessaron report"; }

  function dot(colour) { return '<span class="dot" style="background:' + colour + '"></span>'; }
  function shortParent(i) {
    var p = S.parent[i];
    if (p < 0) return "";
    var text = D.parents[p];
    var cut = Math.max(text.lastIndexOf("."), text.lastIndexOf("::"));
    return cut >= 0 ? text.slice(cut + (text.charAt(cut) === "." ? 1 : 2)) : text;
  }
  function symbolTitle(i) {
    var parent = shortParent(i);
    return (parent ? parent + "." + S.name[i] : S.name[i]) + overloadSuffix(i);
  }
  // Long names and paths break after a dot or a slash, never inside a word.
  function breakable(text, at) { return h(text).split(at).join(at + "<wbr>"); }
  function symbolLink(i) {
    if (i < 0) return '<span class="muted">(unknown)</span>';
    return '<a class="symbol" href="' + route_("symbol", symbolId(i)) + '" title="' + h(D.kinds[S.kind[i]] + " in " + F.path[S.file[i]] + ":" + S.line[i]) + '">' +
      breakable(symbolTitle(i), ".") + "</a>" + (testSymbol(i) ? ' <span class="badge">test</span>' : "");
  }
  function fileLink(f, line) {
    if (f < 0) return "";
    return '<a class="path" href="' + route_("file", F.path[f]) + '">' + breakable(F.path[f], "/") + "</a>" + (line ? '<span class="muted">:' + line + "</span>" : "");
  }
  function communityLink(c) {
    if (c < 0) return '<span class="muted">none</span>';
    return '<a href="' + route_("community", C.id[c]) + '">' + dot(communityColour(c)) + h(communityLabel(c)) + "</a>";
  }
  function processLink(p) { return '<a href="' + route_("process", P.id[p]) + '">' + h(P.id[p]) + "</a>"; }
  function folderLink(path) { return '<a class="path" href="' + route_("folder", path) + '">' + breakable(path || "(top folder)", "/") + "</a>"; }
  function tier(kind) {
    var t = D.edgeKinds[kind][0];
    return '<span class="tier tier-' + h(t) + '">' + h(t) + "</span>";
  }
  function card(value, label, id) {
    return '<div class="card"' + (id ? ' id="' + id + '"' : "") + "><b>" + h(value) + "</b><span>" + h(label) + "</span></div>";
  }
  function table(headers, rows, numeric, widths) {
    var out = [widths ? '<table class="fixed"><colgroup>' + widths.map(function (w) { return '<col style="width:' + w + '">'; }).join("") + "</colgroup><thead><tr>" : "<table><thead><tr>"];
    headers.forEach(function (title, k) {
      out.push("<th" + (numeric && numeric[k] ? ' class="num"' : "") + ">" + h(title) + "</th>");
    });
    out.push("</tr></thead><tbody>");
    rows.forEach(function (cells) {
      out.push("<tr>");
      cells.forEach(function (cell, k) { out.push("<td" + (numeric && numeric[k] ? ' class="num"' : "") + ">" + cell + "</td>"); });
      out.push("</tr>");
    });
    out.push("</tbody></table>");
    return out.join("");
  }
  // A table of any length shown PAGE rows at a time: row(k) makes the cells of row k.
  var PAGE = 100, pagers = {}, pagerCount = 0;
  function pagedTable(headers, total, row, numeric, widths) {
    var key = "pager-" + (++pagerCount);
    pagers[key] = { headers: headers, total: total, row: row, numeric: numeric, widths: widths, page: 0 };
    return '<div class="paged" id="' + key + '">' + pageOf(key) + "</div>";
  }
  function pageOf(key) {
    var t = pagers[key], first = t.page * PAGE, last = Math.min(t.total, first + PAGE), rows = [];
    for (var k = first; k < last; k++) rows.push(t.row(k));
    var pages = Math.ceil(t.total / PAGE);
    return table(t.headers, rows, t.numeric, t.widths) + (pages > 1 ?
      '<div class="pager"><button data-pager="' + key + '" data-page="' + (t.page - 1) + '"' + (t.page ? "" : " disabled") + ">‹ Previous</button> " +
      "rows " + fmt(first + 1) + "–" + fmt(last) + " of " + fmt(t.total) +
      ' <button data-pager="' + key + '" data-page="' + (t.page + 1) + '"' + (t.page + 1 < pages ? "" : " disabled") + ">Next ›</button></div>" : "");
  }
  document.addEventListener("click", function (event) {
    var button = event.target.closest && event.target.closest("button[data-pager]");
    if (!button || !pagers[button.dataset.pager]) return;
    pagers[button.dataset.pager].page = Number(button.dataset.page);
    document.getElementById(button.dataset.pager).innerHTML = pageOf(button.dataset.pager);
  });

  // ---- indexes, built when first needed

  // Compressed adjacency: for each key, the positions of the items that have it.
  function grouped(count, keyOf, length) {
    var start = new Int32Array(count + 1), i;
    for (i = 0; i < length; i++) { var k = keyOf(i); if (k >= 0) start[k + 1]++; }
    for (i = 0; i < count; i++) start[i + 1] += start[i];
    var fill = start.slice(0, count), items = new Int32Array(start[count]);
    for (i = 0; i < length; i++) { var key = keyOf(i); if (key >= 0) items[fill[key]++] = i; }
    return { start: start, items: items, of: function (k) { return items.subarray(start[k], start[k + 1]); } };
  }
  var cache = {};
  function index(name) {
    if (!cache[name]) {
      if (name === "out") cache[name] = grouped(nSym, function (e) { return calls[4 * e]; }, nCalls);
      else if (name === "in") cache[name] = grouped(nSym, function (e) { return calls[4 * e + 1]; }, nCalls);
      else if (name === "members") cache[name] = grouped(nCom, function (s) { return S.community[s]; }, nSym);
      else if (name === "byFile") cache[name] = grouped(nFile, function (s) { return S.file[s]; }, nSym);
      else if (name === "links") {
        var links = LINKS, per = [];
        for (var c = 0; c < nCom; c++) per.push([]);
        for (var k = 0; k < links.length; k += 3) {
          per[links[k]].push([links[k + 1], links[k + 2]]);
          per[links[k + 1]].push([links[k], links[k + 2]]);
        }
        per.forEach(function (list) { list.sort(function (a, b) { return b[1] - a[1] || a[0] - b[0]; }); });
        cache[name] = per;
      } else if (name === "processesOf") {
        var bySymbol = new Map();
        P.steps.forEach(function (steps, p) {
          steps.forEach(function (s) {
            if (s < 0) return;
            var list = bySymbol.get(s);
            if (!list) bySymbol.set(s, list = []);
            if (list[list.length - 1] !== p) list.push(p);
          });
        });
        cache[name] = bySymbol;
      }
    }
    return cache[name];
  }
  function communitySize(c) { var m = index("members"); return m.start[c + 1] - m.start[c]; }
  // The links between communities counting the calls of the tiers chosen (A and B unless the
  // reader asks for C): flat (first, second, calls), pairs without such calls left out.
  var LINKS = [], linkTiers = 0;
  function countLinks(tiers) {
    if (tiers === linkTiers) return false;
    linkTiers = tiers;
    LINKS = [];
    for (var k = 0; k < D.links.length; k += 5) {
      var n = 0;
      for (var t = 0; t < tiers; t++) n += D.links[k + 2 + t];
      if (n > 0) LINKS.push(D.links[k], D.links[k + 1], n);
    }
    delete cache.links;
    return true;
  }

  // ---- the overview map

  var map = null;  // { graph, renderer, hovered }
  var mapPanel = document.getElementById("map-panel");
  var mapInfo = document.getElementById("map-info");
  var LINKS_PER_COMMUNITY = 4, MAX_MAP_NODES = 2500, MAX_ALONE = 300;

  function buildMap() {
    var graph = new graphology.Graph({ type: "undirected" });
    var k, c, degree = new Int32Array(nCom);
    for (k = 0; k < LINKS.length; k += 3) { degree[LINKS[k]]++; degree[LINKS[k + 1]]++; }
    // In a large repository, communities that call no other community are
    // listed, not drawn: on the map they would only form a ring around the
    // rest. Beyond MAX_MAP_NODES only the largest are drawn.
    var order = [], alone = 0, tests = 0;
    var dropAlone = nCom > MAX_ALONE;
    for (c = 0; c < nCom; c++) {
      if (hiddenCommunity(c)) tests++;
      else if (degree[c] > 0 || !dropAlone) order.push(c);
      else alone++;
    }
    order.sort(function (a, b) { return communitySize(b) - communitySize(a) || a - b; });
    var left = Math.max(0, order.length - MAX_MAP_NODES);
    if (left) order.length = MAX_MAP_NODES;
    var drawn = new Uint8Array(nCom);
    order.forEach(function (cc) { drawn[cc] = 1; });
    // The backbone of the links: each community keeps its strongest few, so
    // that the layout shows groups instead of one ball of weak links.
    var perNode = [], keep = new Uint8Array(LINKS.length / 3), links = [];
    for (c = 0; c < nCom; c++) perNode.push(null);
    for (k = 0; k < LINKS.length; k += 3) {
      if (!drawn[LINKS[k]] || !drawn[LINKS[k + 1]]) continue;
      (perNode[LINKS[k]] = perNode[LINKS[k]] || []).push(k);
      (perNode[LINKS[k + 1]] = perNode[LINKS[k + 1]] || []).push(k);
    }
    perNode.forEach(function (list) {
      if (!list) return;
      list.sort(function (a, b) { return LINKS[b + 2] - LINKS[a + 2] || a - b; });
      for (var j = 0; j < list.length && j < LINKS_PER_COMMUNITY; j++) keep[list[j] / 3] = 1;
    });
    for (k = 0; k < keep.length; k++) if (keep[k]) links.push(3 * k);
    var big = order.length > 1000;
    // Largest communities near the centre, on a sunflower spiral: a spread-out,
    // deterministic start for the force layout.
    order.forEach(function (cc, k) {
      var r = 10 * Math.sqrt(k + 0.5), angle = k * 2.399963229728653;
      graph.addNode(String(cc), {
        x: r * Math.cos(angle), y: r * Math.sin(angle), size: big ? Math.min(1 + 0.6 * Math.sqrt(communitySize(cc)), 10) : Math.min(2 + 1.4 * Math.sqrt(communitySize(cc)), 24),
        color: communityColour(cc), label: communityLabel(cc)
      });
    });
    links.forEach(function (k) {
      var count = LINKS[k + 2];
      graph.addEdge(String(LINKS[k]), String(LINKS[k + 1]), {
        weight: Math.log(1 + count), size: Math.min(0.4 + Math.log(count) / 2, 4), color: "#ccd3dc", count: count
      });
    });
    var state = { graph: graph, renderer: null, hovered: null, layout: null };
    var renderer;
    try {
      renderer = new Sigma(graph, document.getElementById("map"), {
        allowInvalidContainer: true, hideEdgesOnMove: links.length > 8000, labelDensity: big ? 0.25 : 0.6,
        labelGridCellSize: big ? 120 : 90, labelRenderedSizeThreshold: big ? 5 : 6, zIndex: true, defaultEdgeColor: "#ccd3dc",
        nodeReducer: function (node, attrs) {
          if (state.hovered === null) return attrs;
          if (node === state.hovered) return Object.assign({}, attrs, { highlighted: true, zIndex: 2 });
          if (graph.areNeighbors(node, state.hovered)) return Object.assign({}, attrs, { zIndex: 1 });
          return Object.assign({}, attrs, { color: "#e6e9ed", label: "", zIndex: 0 });
        },
        edgeReducer: function (edge, attrs) {
          if (state.hovered === null) return attrs;
          return graph.hasExtremity(edge, state.hovered)
            ? Object.assign({}, attrs, { color: "#6e7781", zIndex: 1 }) : Object.assign({}, attrs, { hidden: true });
        }
      });
    } catch (error) {
      document.getElementById("map").innerHTML =
        '<p class="note" style="padding:12px">The map needs WebGL, which this browser does not offer; the tables below list the communities.</p>';
      return state;
    }
    state.renderer = renderer;
    var note = (left ? "The " + fmt(order.length) + " largest linked communities are drawn; " + fmt(left) + " smaller ones are not. " : "") +
      (alone ? fmt(alone) + " communities that call no other community are not drawn. " : "") +
      (tests ? fmt(tests) + " communities of test code are hidden. " : "") +
      (left || alone ? '<a href="#/communities">All communities</a>' : "");
    document.getElementById("map-note").innerHTML = note;
    renderer.on("clickNode", function (event) { location.hash = route_("community", C.id[Number(event.node)]); });
    renderer.on("enterNode", function (event) {
      state.hovered = event.node;
      var cc = Number(event.node);
      var area = (C.area || [])[cc];
      mapInfo.innerHTML = "<b>" + h(communityLabel(cc)) + "</b> · " + fmt(communitySize(cc)) + " members · " +
        h(languageName(C.lang[cc]) || "no language") + (area >= 0 ? " · " + h(areaName(D.areas[area])) : "") +
        " · " + fmt(graph.degree(event.node)) + " linked communities";
      renderer.refresh({ skipIndexation: true });
    });
    renderer.on("leaveNode", function () {
      state.hovered = null;
      mapInfo.innerHTML = "";
      renderer.refresh({ skipIndexation: true });
    });
    runLayout(state);
    return state;
  }

  // Force layout for a fixed number of iterations (so the final picture is
  // always the same), in a web worker where possible, else in small slices on
  // animation frames; either way the page stays responsive meanwhile.
  function runLayout(state) {
    var graph = state.graph;
    function finished() { document.body.setAttribute("data-layout", "done"); }
    if (graph.order < 2) { finished(); return; }
    var settings = forceAtlas2.inferSettings(graph);
    settings.barnesHutOptimize = graph.order > 400;
    settings.adjustSizes = false;
    settings.edgeWeightInfluence = 1;
    settings.gravity = 0.3;
    settings.scalingRatio = Math.max(settings.scalingRatio, 20);
    var total = 400, done = 0;
    try {
      // The worker moves a copy; the map takes the positions once, at the end:
      // redrawing thousands of moving nodes would keep the page busy.
      var copy = graph.copy(), layout = new FA2Layout(copy, { settings: settings });
      var sync = function () {
        graph.updateEachNodeAttributes(function (node, attrs) {
          attrs.x = copy.getNodeAttribute(node, "x");
          attrs.y = copy.getNodeAttribute(node, "y");
          return attrs;
        }, { attributes: ["x", "y"] });
      };
      var status = document.getElementById("map-status");
      status.textContent = "Arranging the map…";
      layout.worker.addEventListener("message", function () {
        if (++done < total) return;
        layout.kill();
        state.layout = null;
        sync();
        status.textContent = "";
        finished();
      });
      state.layout = layout;
      layout.start();
      document.body.setAttribute("data-layout", "worker");
      return;
    } catch (error) {
      state.layout = null;
    }
    document.body.setAttribute("data-layout", "frames");
    function slice() {
      var begin = performance.now();
      while (done < total && performance.now() - begin < 12) {
        forceAtlas2.assign(graph, { iterations: 2, settings: settings });
        done += 2;
      }
      if (done < total) requestAnimationFrame(slice);
      else finished();
    }
    requestAnimationFrame(slice);
  }

  // ---- views

  var summary = document.getElementById("summary");
  var view = document.getElementById("view");
  var archPanel = document.getElementById("arch-panel");
  var mini = null;

  function showMap(visible) {
    summary.hidden = !visible;
    archPanel.hidden = !visible;
    mapPanel.hidden = !visible || nCom === 0;
    if (visible && nCom > 0) {
      if (!map) {
        map = { pending: true };
        // Drawn after the first paint, so the summary and the architecture show at once.
        requestAnimationFrame(function () {
          setTimeout(function () {
            map = buildMap();
            marks.map = performance.now();
            document.body.setAttribute("data-map", "1");
          });
        });
      } else if (map.renderer) map.renderer.refresh();
    }
  }
  function dropMap() {
    if (!map || map.pending) return;
    if (map.layout) map.layout.kill();
    if (map.renderer) map.renderer.kill();
    map = null;
    document.getElementById("map").innerHTML = "";
    document.body.removeAttribute("data-map");
  }

  // What the counts leave out while test code is hidden.
  var testCounts = null;
  function countTests() {
    if (testCounts) return testCounts;
    var t = { files: 0, symbols: 0, calls: 0, communities: 0, processes: 0 }, k;
    for (k = 0; k < nFile; k++) t.files += isTestFile[k];
    for (k = 0; k < nSym; k++) t.symbols += isTestFile[S.file[k]];
    for (k = 0; k < nCalls; k++) if (isTestFile[S.file[calls[4 * k]]] || isTestFile[S.file[calls[4 * k + 1]]]) t.calls++;
    for (k = 0; k < nCom; k++) t.communities += isTestCommunity[k];
    for (k = 0; k < P.id.length; k++) if (P.steps[k].length && testSymbol(P.steps[k][0])) t.processes++;
    return (testCounts = t);
  }

  function renderSummary() {
    var m = D.meta, st = D.stats, t = hideTests ? countTests() : { files: 0, symbols: 0, calls: 0, communities: 0, processes: 0 };
    var langs = Object.keys(st.languages).map(function (name) { return [name, st.languages[name]]; });
    langs.sort(function (a, b) { return b[1] - a[1] || (a[0] < b[0] ? -1 : 1); });
    var totalFiles = langs.reduce(function (sum, l) { return sum + l[1]; }, 0) || 1;
    function colourOf(name) { var i = D.languages.indexOf(name); return languageColour(i); }
    var hidden = hideTests && t.files ? '<p class="note hidden-note" id="tests-hidden">Test code hidden: ' + fmt(t.files) + " files, " +
      fmt(t.symbols) + " symbols, " + fmt(t.calls) + " calls, " + fmt(t.communities) + " communities, " + fmt(t.processes) +
      " processes (untick “Hide tests” to show them).</p>" : "";
    summary.innerHTML = "<h1>" + h(m.repo || "Repository") + "</h1>" +
      '<div class="muted">' + (m.path ? h(m.path) + " · " : "") + (m.commit ? "commit " + h(m.commit) + " · " : "") +
      (m.at ? "analysed " + h(m.at.slice(0, 19).replace("T", " ")) + " UTC" : "") +
      (m.version ? " · Tessaron " + h(m.version) : "") + "</div>" +
      '<div class="cards">' + card(fmt(st.files - t.files), "files", "stat-files") + card(fmt(st.symbols - t.symbols), "symbols", "stat-symbols") +
      card(fmt(st.calls - t.calls), "calls") + card(fmt(st.imports), "imports") +
      card(fmt(st.communities - t.communities), "communities", "stat-communities") +
      card(fmt(st.processes - t.processes), "processes", "stat-processes") + "</div>" + hidden +
      '<div class="langbar">' + langs.map(function (l) {
        return '<span title="' + h(l[0] + ": " + l[1] + " files") + '" style="flex:' + l[1] / totalFiles + ";background:" + colourOf(l[0]) + '"></span>';
      }).join("") + "</div>" +
      '<div class="legend">' + langs.map(function (l) { return "<span>" + dot(colourOf(l[0])) + h(l[0]) + ' <span class="muted">' + fmt(l[1]) + " files</span></span>"; }).join("") + "</div>";
    var heading = document.getElementById("map-heading");
    if (heading) heading.innerHTML = nCom ? 'Communities <span class="muted">size = members, links = calls between them (of the tiers chosen above), colour = ' +
      '<select id="colour-by" aria-label="Colour the communities by"><option value="area"' + (colourBy === "area" ? " selected" : "") + '>folder</option>' +
      '<option value="language"' + (colourBy === "language" ? " selected" : "") + '>primary language</option>' +
      (DIFF ? '<option value="changes"' + (colourBy === "changes" ? " selected" : "") + ">members that changed</option>" : "") +
      "</select>; click one to open it</span>" : "";
    var select = document.getElementById("colour-by");
    if (select) select.addEventListener("change", function () { setColouring(select.value); recordChoices(false); });
  }

  // Recolours the drawn map and shows which colour stands for which folder.
  function setColouring(mode) {
    colourBy = mode === "language" ? "language" : mode === "changes" && DIFF ? "changes" : "area";
    document.body.setAttribute("data-colour", colourBy);
    var legend = document.getElementById("map-legend");
    if (legend) {
      if (colourBy === "area") {
        var ranked = rankedAreas(), shown = ranked.order.slice(0, AREA_COLOURS.length);
        legend.innerHTML = shown.map(function (a) {
          return "<span>" + dot(areaColour(a)) + h(areaName(D.areas[a])) + ' <span class="muted">' + fmt(ranked.members[a]) + " members</span></span>";
        }).join("") + (ranked.order.length > shown.length ? "<span>" + dot(OTHER_AREAS) + "other folders</span>" : "");
      } else if (colourBy === "changes") {
        legend.innerHTML = [["#bc4c00", "most members joined or left"], ["#e16f24", "a third or more"], ["#fb8f44", "some"],
          ["#d0d7de", "unchanged"]].map(function (item) { return "<span>" + dot(item[0]) + item[1] + "</span>"; }).join("") +
          ' <a href="#/changes">All changes</a>';
      } else legend.innerHTML = "";
    }
    if (map && map.graph) {
      map.graph.forEachNode(function (node) { map.graph.setNodeAttribute(node, "color", communityColour(Number(node))); });
      if (map.renderer) map.renderer.refresh();
    }
  }

  // ---- the architecture view: folders as boxes, laid out in layers

  var ARCH = (D.arch && D.arch.views) || [];
  var archDepth = "auto";
  function archView() {
    var tests = hideTests ? 0 : 1, found = null, fallback = null;
    ARCH.forEach(function (v) {
      if (v.tests !== tests) return;
      if (v.depth === null && !fallback) fallback = v;
      if (String(v.depth === null ? "auto" : v.depth) === archDepth) found = v;
    });
    return found || fallback;
  }
  function boxOfFile(v) {
    if (!v.perFile) {
      var per = new Int32Array(nFile).fill(-1), k = 0;
      for (var r = 0; r < v.fileBox.length; r += 2) for (var n = 0; n < v.fileBox[r + 1]; n++) per[k++] = v.fileBox[r];
      v.perFile = per;
    }
    return v.perFile;
  }
  function boxLabel(box) {
    return (box[0] || "(top folder)") + (box[1] ? "" : box[5] ? " (own files and " + box[5] + " smaller folder" + (box[5] === 1 ? ")" : "s)") : " (own files)");
  }
  function boxSize(box) { return fmt(box[3]) + (box[3] === 1 ? " symbol · " : " symbols · ") + fmt(box[2]) + (box[2] === 1 ? " file" : " files"); }
  function archFilter() {
    return { kinds: document.getElementById("arch-edges").value, tiers: Number(document.getElementById("arch-tier").value) };
  }
  function edgeWeight(v, e, filter) {
    var w = filter.kinds !== "calls" ? v.edges[e + 2] : 0;
    if (filter.kinds !== "imports") for (var t = 0; t < filter.tiers; t++) w += v.edges[e + 3 + t];
    return w;
  }
  // Strongly connected groups of two or more boxes (Tarjan, iterative): box -> group, -1 for none.
  function cycleGroups(n, next) {
    var index = new Int32Array(n).fill(-1), low = new Int32Array(n), onStack = new Uint8Array(n), stack = [], group = new Int32Array(n).fill(-1);
    var counter = 0, groups = 0;
    for (var root = 0; root < n; root++) {
      if (index[root] >= 0) continue;
      var work = [[root, 0]];
      index[root] = low[root] = counter++; stack.push(root); onStack[root] = 1;
      while (work.length) {
        var top = work[work.length - 1], node = top[0], succ = next[node];
        if (top[1] < succ.length) {
          var m = succ[top[1]++];
          if (index[m] < 0) { index[m] = low[m] = counter++; stack.push(m); onStack[m] = 1; work.push([m, 0]); }
          else if (onStack[m]) low[node] = Math.min(low[node], index[m]);
          continue;
        }
        work.pop();
        if (work.length) { var parent = work[work.length - 1][0]; low[parent] = Math.min(low[parent], low[node]); }
        if (low[node] === index[node]) {
          var members = [], x;
          do { x = stack.pop(); onStack[x] = 0; members.push(x); } while (x !== node);
          if (members.length > 1) { members.forEach(function (b) { group[b] = groups; }); groups++; }
        }
      }
    }
    return { group: group, count: groups };
  }
  // A box's calls: the share resolved through imports or types (tiers A and B) rather than
  // guessed by name (tier C). Call sites the engine could not link at all are not in the
  // document, so they cannot count. Below half (with enough calls to judge), the box is a
  // blind spot: missing arrows there say little.
  var LOW_COVERAGE = 0.5, COVERAGE_MIN_CALLS = 5;
  function boxCoverage(b) {
    var firm = (b[6] || 0) + (b[7] || 0), total = firm + (b[8] || 0);
    return { share: total ? firm / total : null, total: total, firm: firm, importing: b[9] || 0,
      low: total >= COVERAGE_MIN_CALLS && firm / total < LOW_COVERAGE };
  }
  function shareText(share) { return share === null ? "–" : Math.round(100 * share) + "%"; }
  // Why a box's calls are mostly guessed, where the figures tell: imports the engine does not
  // follow, found in the sources (report --source), else no import resolved at all.
  var BLIND_REASONS = ["", "CommonJS require() not followed", "aliased imports not resolved"];
  var blindFile = new Map();
  for (var bl = 0; bl < ((F.blind || []).length); bl += 2) blindFile.set(F.blind[bl], F.blind[bl + 1]);
  function coverageReason(b, c, v, k) {
    if (!c.low) return "";
    if (blindFile.size && v) {
      var per = boxOfFile(v), counts = [0, 0, 0];
      blindFile.forEach(function (kind, f) { if (per[f] === k) counts[kind]++; });
      if (counts[1] || counts[2]) return BLIND_REASONS[counts[1] >= counts[2] ? 1 : 2];
    }
    if (!c.importing) return "no import resolved to the repository";
    return "most calls guessed by name";
  }
  // The boxes with the lowest share of calls resolved, lowest first.
  function lowestCoverage(v, count) {
    var list = [];
    v.boxes.forEach(function (b, k) { var c = boxCoverage(b); if (c.total >= COVERAGE_MIN_CALLS) list.push([c.share, b[0], k]); });
    list.sort(function (x, y) { return x[0] - y[0] || (x[1] < y[1] ? -1 : x[1] > y[1] ? 1 : 0); });
    return list.slice(0, count).map(function (item) { return item[2]; });
  }

  // The boxes are laid out in layers from the folders' dependencies with each cycle condensed
  // into one framed group: every arrow between groups and boxes runs downwards, from what
  // depends to what it depends on. One arrow per pair, carrying both directions' weights;
  // the arrows inside a group show when it is pointed at. Drawn at its own size (text never
  // scaled down): the view scrolls when it is larger than the window.
  var ARCH_FONT = { name: 13, size: 11 };
  function drawArchitecture() {
    var el = document.getElementById("arch"), note = document.getElementById("arch-note"), caption = document.getElementById("arch-caption");
    var v = archView();
    if (!v || !v.boxes.length) {
      el.innerHTML = '<p class="note">No folders with code' + (hideTests ? " outside the tests" : "") + ".</p>";
      note.textContent = "";
      caption.innerHTML = "";
      document.body.setAttribute("data-arch", "1");
      return;
    }
    var filter = archFilter(), n = v.boxes.length, next = [], k, e;
    for (k = 0; k < n; k++) next.push([]);
    var weight = new Map();  // a * n + b -> [weight, position in v.edges]
    for (e = 0; e < v.edges.length; e += 6) {
      var w = edgeWeight(v, e, filter);
      if (w > 0) { weight.set(v.edges[e] * n + v.edges[e + 1], [w, e]); next[v.edges[e]].push(v.edges[e + 1]); }
    }
    var cycles = cycleGroups(n, next);
    var largest = 1;
    v.boxes.forEach(function (b) { largest = Math.max(largest, b[3]); });
    var delta = boxChanges(v);
    // Units: each cycle group, and each box in none.
    var unitOf = new Int32Array(n), units = [], groupUnit = new Map();
    for (k = 0; k < n; k++) {
      var g = cycles.group[k];
      if (g >= 0) {
        if (!groupUnit.has(g)) { groupUnit.set(g, units.length); units.push({ members: [], group: g }); }
        unitOf[k] = groupUnit.get(g);
      } else { unitOf[k] = units.length; units.push({ members: [], group: -1 }); }
      units[unitOf[k]].members.push(k);
    }
    // Box sizes: the name, the size line, the share of calls resolved and, when low, why.
    var boxSizeOf = [], coverage = [];
    v.boxes.forEach(function (b, k) {
      var c = coverage[k] = boxCoverage(b), scale = Math.sqrt(b[3] / largest);
      var lines = [boxLabel(b).length * 7.6, (boxSize(b) + deltaText(delta, k)).length * 6.3, coverageLine(c).length * 6.3,
        coverageReason(b, c, v, k).length * 6.3];
      var text = Math.max.apply(null, lines);
      boxSizeOf.push({ width: Math.ceil(Math.max(text + 24, 100 + 90 * scale)), height: Math.ceil((c.low ? 70 : 56) + 30 * scale) });
    });
    // Inside a frame the members sit in layers too: of each pair, only the heavier direction
    // counts; the greedy order of sources first and sinks last drops the arrows that still close
    // cycles, and each member goes one layer below the lowest member it uses from above. Long
    // layers wrap, at most about 1,500 pixels wide.
    var PAD = 12, TOP = 22, GAP_X = 26, GAP_Y = 34;
    function innerLayers(members) {
      var out = new Map(), inn = new Map(), net = new Map();
      members.forEach(function (a) { out.set(a, []); inn.set(a, []); net.set(a, 0); });
      members.forEach(function (a) {
        members.forEach(function (b) {
          var ab = weight.get(a * n + b), ba = weight.get(b * n + a), w = (ab ? ab[0] : 0) - (ba ? ba[0] : 0);
          if (w > 0) { out.get(a).push(b); inn.get(b).push(a); net.set(a, net.get(a) + w); net.set(b, net.get(b) - w); }
        });
      });
      var left = new Set(members), front = [], back = [];
      function degree(x, list) { return list.get(x).filter(function (y) { return left.has(y); }).length; }
      while (left.size) {
        var moved = true;
        while (moved) {
          moved = false;
          left.forEach(function (x) {
            if (!degree(x, out)) { back.unshift(x); left.delete(x); moved = true; }
            else if (!degree(x, inn)) { front.push(x); left.delete(x); moved = true; }
          });
        }
        if (!left.size) break;
        var pick = -1;
        left.forEach(function (x) { if (pick < 0 || net.get(x) > net.get(pick) || (net.get(x) === net.get(pick) && x < pick)) pick = x; });
        front.push(pick);
        left.delete(pick);
      }
      var order = front.concat(back), place = new Map(), layer = new Map();
      order.forEach(function (x, i) { place.set(x, i); });
      order.forEach(function (x) {
        var l = 0;
        inn.get(x).forEach(function (y) { if (place.get(y) < place.get(x)) l = Math.max(l, layer.get(y) + 1); });
        layer.set(x, l);
      });
      return order.map(function (x) { return [layer.get(x), x]; }).sort(function (p, q) {
        return p[0] - q[0] || v.boxes[q[1]][3] - v.boxes[p[1]][3] || p[1] - q[1];
      });
    }
    units.forEach(function (u) {
      if (u.group < 0) { u.width = boxSizeOf[u.members[0]].width; u.height = boxSizeOf[u.members[0]].height; return; }
      var placed = innerLayers(u.members), rows = [], row = null, lastLayer = -1, rowWidth = 0;
      placed.forEach(function (item) {
        var b = item[1], w = boxSizeOf[b].width;
        if (!row || item[0] !== lastLayer || rowWidth + w > 1500) { rows.push(row = []); rowWidth = 0; lastLayer = item[0]; }
        row.push(b);
        rowWidth += w + GAP_X;
      });
      u.members = [];
      u.cell = [];
      u.label = placed.length + " folders in a cycle" + (rows.length > 1 ? " (inside too, those above mostly use those below)" : "");
      var y = TOP, widest = Math.max(140, u.label.length * 6.6);
      rows.forEach(function (list) {
        var total = list.reduce(function (sum, b) { return sum + boxSizeOf[b].width; }, 0) + GAP_X * (list.length - 1);
        widest = Math.max(widest, total);
      });
      rows.forEach(function (list) {
        var total = list.reduce(function (sum, b) { return sum + boxSizeOf[b].width; }, 0) + GAP_X * (list.length - 1);
        var height = Math.max.apply(null, list.map(function (b) { return boxSizeOf[b].height; }));
        var x = PAD + (widest - total) / 2;
        list.forEach(function (b) {
          u.members.push(b);
          u.cell.push([x + boxSizeOf[b].width / 2, y + height / 2]);
          x += boxSizeOf[b].width + GAP_X;
        });
        y += height + GAP_Y;
      });
      u.width = widest + 2 * PAD;
      u.height = y - GAP_Y + PAD;
    });
    // The arrows between units: one per pair of units (the condensed graph has no cycles).
    var between = new Map(), inside = new Map();
    weight.forEach(function (item, key) {
      var a = Math.floor(key / n), b = key % n, ua = unitOf[a], ub = unitOf[b];
      if (ua === ub) {
        var pair = Math.min(a, b) * n + Math.max(a, b), found = inside.get(pair);
        if (!found) inside.set(pair, found = { a: Math.min(a, b), b: Math.max(a, b), ab: 0, ba: 0, edges: [] });
        if (a === found.a) found.ab += item[0]; else found.ba += item[0];
        found.edges.push(item[1]);
        return;
      }
      var ukey = ua * units.length + ub, arrow = between.get(ukey);
      if (!arrow) between.set(ukey, arrow = { from: ua, to: ub, weight: 0, pairs: [] });
      arrow.weight += item[0];
      arrow.pairs.push([a, b, item[0], item[1]]);
    });
    var arrows = Array.from(between.values()).sort(function (x, y) { return x.from - y.from || x.to - y.to; });
    // Boxes no arrow reaches are set in rows below the layers, largest first: in one layer
    // with the others they would only make the drawing wide.
    var linked = new Uint8Array(units.length);
    arrows.forEach(function (arrow) { linked[arrow.from] = linked[arrow.to] = 1; });
    units.forEach(function (u, k) { u.alone = !linked[k] && u.group < 0 && arrows.length > 0; });
    // Each set of units linked by arrows is laid out apart, and the sets are placed side by side
    // in rows, the largest first: one wide layer of unrelated parts would make the view wide.
    var part = new Int32Array(units.length).map(function (x, k) { return k; });
    function root(k) { while (part[k] !== k) { part[k] = part[part[k]]; k = part[k]; } return k; }
    arrows.forEach(function (arrow) { var a = root(arrow.from), b = root(arrow.to); if (a !== b) part[Math.max(a, b)] = Math.min(a, b); });
    var parts = new Map();
    units.forEach(function (u, k) {
      if (u.alone) return;
      var r = root(k), found = parts.get(r);
      if (!found) parts.set(r, found = { units: [], arrows: [], size: 0, first: k });
      found.units.push(k);
      u.members.forEach(function (b) { found.size += v.boxes[b][3]; });
    });
    arrows.forEach(function (arrow) { parts.get(root(arrow.from)).arrows.push(arrow); });
    var sets = Array.from(parts.values()).sort(function (x, y) { return y.size - x.size || x.first - y.first; });
    function layout(set, ranker) {
      var graph = new dagre.graphlib.Graph();
      graph.setGraph({ rankdir: "TB", nodesep: 26, ranksep: 56, edgesep: 12, marginx: 12, marginy: 12, ranker: ranker });
      graph.setDefaultEdgeLabel(function () { return {}; });
      set.units.forEach(function (k) { graph.setNode(String(k), { width: units[k].width, height: units[k].height }); });
      set.arrows.forEach(function (arrow) {
        graph.setEdge(String(arrow.from), String(arrow.to), { weight: 1 + Math.round(Math.log(1 + arrow.weight)),
          width: String(fmt(arrow.weight)).length * 7 + 6, height: 14, labelpos: "c" });
      });
      dagre.layout(graph);
      return graph;
    }
    sets.forEach(function (set) {
      try { set.lay = layout(set, "network-simplex"); } catch (error) { set.lay = layout(set, "longest-path"); }
      set.width = set.lay.graph().width || 0;
      set.height = set.lay.graph().height || 0;
    });
    var rowWidth = Math.max(1500, Math.max.apply(null, sets.map(function (set) { return set.width; }).concat([0])));
    var rowX = 0, rowY = 0, rowHeight = 0, right = 0;
    sets.forEach(function (set) {
      if (rowX > 0 && rowX + set.width > rowWidth) { rowX = 0; rowY += rowHeight + 24; rowHeight = 0; }
      var dx = rowX, dy = rowY;
      set.units.forEach(function (k) { var node = set.lay.node(String(k)); units[k].at = { x: node.x + dx, y: node.y + dy }; });
      set.arrows.forEach(function (arrow) {
        var edge = set.lay.edge(String(arrow.from), String(arrow.to));
        arrow.points = edge.points.map(function (p) { return { x: p.x + dx, y: p.y + dy }; });
        arrow.label = edge.x === undefined ? [undefined, undefined] : [edge.x + dx, edge.y + dy];
      });
      rowX += set.width + 24;
      rowHeight = Math.max(rowHeight, set.height);
      right = Math.max(right, rowX);
    });
    var bottom = rowY + rowHeight;
    // Where each box is, in the drawing.
    var boxAt = [], alone = [];
    units.forEach(function (u, k) { if (u.alone) alone.push(k); });
    alone.sort(function (a, b) { return v.boxes[units[b].members[0]][3] - v.boxes[units[a].members[0]][3] || a - b; });
    var aloneTop = bottom + 28;
    rowX = 12; rowY = bottom + 44; rowHeight = 0; rowWidth = Math.max(right, 900);
    alone.forEach(function (k) {
      var u = units[k];
      if (rowX > 12 && rowX + u.width > rowWidth) { rowX = 12; rowY += rowHeight + 18; rowHeight = 0; }
      u.at = { x: rowX + u.width / 2, y: rowY + u.height / 2 };
      rowX += u.width + 18;
      rowHeight = Math.max(rowHeight, u.height);
    });
    units.forEach(function (u) {
      var node = u.at;
      u.x = node.x - u.width / 2; u.y = node.y - u.height / 2;
      u.members.forEach(function (b, i) {
        var centre = u.group < 0 ? [node.x, node.y] : [u.x + u.cell[i][0], u.y + u.cell[i][1]];
        boxAt[b] = { x: centre[0] - boxSizeOf[b].width / 2, y: centre[1] - boxSizeOf[b].height / 2, width: boxSizeOf[b].width, height: boxSizeOf[b].height, cx: centre[0], cy: centre[1] };
      });
    });
    // Everything drawn stays inside the canvas: its bounds hold every box, frame, arrow and label.
    var minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    function cover(x, y) { minX = Math.min(minX, x); minY = Math.min(minY, y); maxX = Math.max(maxX, x); maxY = Math.max(maxY, y); }
    units.forEach(function (u) { cover(u.x, u.y); cover(u.x + u.width, u.y + u.height); });
    arrows.forEach(function (arrow) {
      arrow.points.forEach(function (p) { cover(p.x, p.y); });
      if (arrow.label[0] !== undefined) { cover(arrow.label[0] - 30, arrow.label[1] - 10); cover(arrow.label[0] + 30, arrow.label[1] + 10); }
    });
    if (alone.length) cover(12, aloneTop - 12);
    var MARGIN = 8;
    minX -= MARGIN; minY -= MARGIN; maxX += MARGIN; maxY += MARGIN;
    var width = Math.ceil(maxX - minX), height = Math.ceil(maxY - minY);
    var heaviest = 1;
    arrows.forEach(function (arrow) { heaviest = Math.max(heaviest, arrow.weight); });
    inside.forEach(function (pair) { heaviest = Math.max(heaviest, pair.ab, pair.ba); });
    function thickness(w) { return (1 + 3 * Math.sqrt(w / heaviest)).toFixed(2); }
    function num(x) { return x.toFixed(1); }
    var out = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="' + num(minX) + " " + num(minY) + " " + width + " " + height + '" width="' + width + '" height="' + height + '">' +
      '<defs><marker id="arrow" viewBox="0 0 10 10" refX="9" refY="5" markerUnits="userSpaceOnUse" markerWidth="9" markerHeight="9" orient="auto-start-reverse"><path d="M0,0L10,5L0,10z" fill="#8c959f"/></marker>' +
      '<marker id="arrow-cycle" viewBox="0 0 10 10" refX="9" refY="5" markerUnits="userSpaceOnUse" markerWidth="9" markerHeight="9" orient="auto-start-reverse"><path d="M0,0L10,5L0,10z" fill="#cf222e"/></marker>' +
      '<pattern id="hatch" width="8" height="8" patternUnits="userSpaceOnUse" patternTransform="rotate(45)"><rect width="8" height="8" fill="#f6f8fa"/><line x1="0" y1="0" x2="0" y2="8" stroke="#c4cad1" stroke-width="3"/></pattern></defs>'];
    // Arrows between units first: below the boxes.
    out.push('<g class="deps">');
    arrows.forEach(function (arrow) {
      var points = arrow.points, last = points[points.length - 1];
      var d = "M" + num(points[0].x) + "," + num(points[0].y);
      for (var i = 1; i < points.length - 1; i++) {
        var mx = (points[i].x + points[i + 1].x) / 2, my = (points[i].y + points[i + 1].y) / 2;
        d += "Q" + num(points[i].x) + "," + num(points[i].y) + " " + num(mx) + "," + num(my);
      }
      d += "L" + num(last.x) + "," + num(last.y);
      var boxes = {}, lines = [];
      arrow.pairs.sort(function (x, y) { return y[2] - x[2] || x[0] - y[0] || x[1] - y[1]; });
      arrow.pairs.forEach(function (p) {
        boxes[p[0]] = 1; boxes[p[1]] = 1;
        lines.push(boxLabel(v.boxes[p[0]]) + " → " + boxLabel(v.boxes[p[1]]) + ": " + pairText(v, p[3]));
      });
      out.push('<path class="dep" data-boxes=" ' + Object.keys(boxes).join(" ") + ' " data-a="' + arrow.from + '" data-b="' + arrow.to + '" d="' + d +
        '" stroke-width="' + thickness(arrow.weight) + '" marker-end="url(#arrow)"><title>' + h(lines.join("\n")) + "</title></path>");
      if (arrow.label[0] !== undefined) out.push('<text class="weight" x="' + num(arrow.label[0]) + '" y="' + num(arrow.label[1] + 4) + '">' + fmt(arrow.weight) + "</text>");
    });
    out.push("</g>");
    function drawBox(b) {
      var at = boxAt[b], box = v.boxes[b], c = coverage[b], change = deltaText(delta, b), reason = coverageReason(box, c, v, b);
      var top = at.cy - (c.low ? 20 : 13);
      return '<g class="box' + (cycles.group[b] >= 0 ? " cycle" : "") + (change ? " changed" : "") + (c.low ? " low" : "") + '" data-box="' + b + '" data-path="' + h(box[0]) +
        '" data-coverage="' + (c.share === null ? "" : c.share.toFixed(3)) + '" tabindex="0" role="link">' +
        "<title>" + h(boxLabel(box) + ": " + fmt(box[2]) + " files, " + fmt(box[3]) + " symbols, " + fmt(box[4]) + " lines; " +
          (c.total ? fmt(c.firm) + " of " + fmt(c.total) + " calls resolved through imports or types" : "no calls") + ", " + fmt(c.importing) + " of " + fmt(box[2]) +
          " files with an import resolved to the repository" + (reason ? " (" + reason + ")" : "")) + "</title>" +
        '<rect x="' + num(at.x) + '" y="' + num(at.y) + '" width="' + num(at.width) + '" height="' + num(at.height) + '" rx="7"' + (c.low ? ' fill="url(#hatch)"' : "") + "/>" +
        '<text x="' + num(at.cx) + '" y="' + num(top) + '" class="name">' + h(boxLabel(box)) + "</text>" +
        '<text x="' + num(at.cx) + '" y="' + num(top + 15) + '" class="size">' + boxSize(box) + (change ? '<tspan class="delta">' + h(change) + "</tspan>" : "") + "</text>" +
        '<text x="' + num(at.cx) + '" y="' + num(top + 29) + '" class="coverage">' + h(coverageLine(c)) + "</text>" +
        (reason ? '<text x="' + num(at.cx) + '" y="' + num(top + 43) + '" class="reason">' + h(reason) + "</text>" : "") + "</g>";
    }
    if (alone.length) out.push('<text class="alone-label" x="12" y="' + num(aloneTop) + '">Not linked to the other folders by the arrows chosen (' + alone.length + ")</text>");
    units.forEach(function (u, k) {
      if (u.group < 0) { out.push(drawBox(u.members[0])); return; }
      out.push('<g class="group" data-unit="' + k + '"><rect class="frame" x="' + num(u.x) + '" y="' + num(u.y) + '" width="' + num(u.width) + '" height="' + num(u.height) + '" rx="10"/>' +
        '<text class="frame-label" x="' + num(u.x + PAD) + '" y="' + num(u.y + 15) + '">' + h(u.label) + "</text>");
      // Inside the frame: one line per pair of members, the weight of each direction written
      // by the arrowhead it belongs to; hidden until the group is pointed at.
      out.push('<g class="inside">');
      Array.from(inside.values()).filter(function (pair) { return unitOf[pair.a] === k; }).sort(function (x, y) { return x.a - y.a || x.b - y.b; }).forEach(function (pair) {
        var A = boxAt[pair.a], B = boxAt[pair.b], from = clip(A, B.cx, B.cy), to = clip(B, A.cx, A.cy);
        var both = pair.ab && pair.ba, forward = pair.ab ? [from, to] : [to, from];
        var title = (pair.ab ? boxLabel(v.boxes[pair.a]) + " → " + boxLabel(v.boxes[pair.b]) + ": " + fmt(pair.ab) : "") + (both ? "\n" : "") +
          (pair.ba ? boxLabel(v.boxes[pair.b]) + " → " + boxLabel(v.boxes[pair.a]) + ": " + fmt(pair.ba) : "");
        out.push('<path class="dep cycle intra" data-boxes=" ' + pair.a + " " + pair.b + ' " data-a="' + pair.a + '" data-b="' + pair.b + '" d="M' + num(forward[0][0]) + "," + num(forward[0][1]) + "L" + num(forward[1][0]) + "," + num(forward[1][1]) +
          '" stroke-width="' + thickness(Math.max(pair.ab, pair.ba)) + '" marker-end="url(#arrow-cycle)"' + (both ? ' marker-start="url(#arrow-cycle)"' : "") + "><title>" + h(title) + "</title></path>");
        if (pair.ab) out.push(weightLabel(from, to, pair.ab));
        if (pair.ba) out.push(weightLabel(to, from, pair.ba));
      });
      out.push("</g>");
      u.members.forEach(function (b) { out.push(drawBox(b)); });
      out.push("</g>");
    });
    out.push("</svg>");
    el.innerHTML = out.join("");
    var changedBoxes = delta ? delta.filter(Boolean).length : 0, low = [];
    coverage.forEach(function (c, b) { if (c.low) low.push(b); });
    note.textContent = (DIFF ? changedBoxes + " of " + n + " folders changed since the older analysis (orange) · " : "") +
      (cycles.count ? cycles.count + (cycles.count === 1 ? " group" : " groups") + " of folders in a cycle (framed in red)" : "no cycles between folders") +
      (hideTests && v.hidden[0] ? " · " + fmt(v.hidden[0]) + " test files (" + fmt(v.hidden[1]) + " symbols) hidden" : "");
    caption.innerHTML = archCaption(v, units, arrows) +
      (low.length ? '<p id="arch-low">' + '<svg width="22" height="12" aria-hidden="true"><rect width="22" height="12" rx="3" fill="url(#hatch)" stroke="#8aa4c8"/></svg> ' +
        "Hatched: " + low.length + (low.length === 1 ? " folder" : " folders") + " where fewer than half the calls were resolved through imports or types (the rest guessed by name). " +
        "Missing arrows there may be blind spots of the analysis, not independence.</p>" : "") +
      archLowest(v);
    document.body.setAttribute("data-arch", "1");
  }
  function coverageLine(c) { return c.total ? shareText(c.share) + " of calls resolved" : "no calls"; }
  function pairText(v, e) {
    return fmt(v.edges[e + 2]) + " imports, calls " + fmt(v.edges[e + 3]) + " A / " + fmt(v.edges[e + 4]) + " B / " + fmt(v.edges[e + 5]) + " C";
  }
  // Where the line from a box's centre towards (x, y) leaves the box.
  function clip(at, x, y) {
    var dx = x - at.cx, dy = y - at.cy;
    if (!dx && !dy) return [at.cx, at.cy];
    var t = Math.min(dx ? (at.width / 2) / Math.abs(dx) : Infinity, dy ? (at.height / 2) / Math.abs(dy) : Infinity);
    return [at.cx + dx * t, at.cy + dy * t];
  }
  function weightLabel(from, to, w) {
    var x = from[0] + 0.75 * (to[0] - from[0]), y = from[1] + 0.75 * (to[1] - from[1]);
    return '<text class="weight cycle" x="' + x.toFixed(1) + '" y="' + (y + 4).toFixed(1) + '">' + fmt(w) + "</text>";
  }
  // In words: the longest chain of dependencies from the top of the drawing to its bottom, and the cycles.
  function archCaption(v, units, arrows) {
    var count = units.length, succ = [], indegree = new Int32Array(count), k;
    for (k = 0; k < count; k++) succ.push([]);
    arrows.forEach(function (arrow) { succ[arrow.from].push(arrow.to); indegree[arrow.to]++; });
    var size = units.map(function (u) { return u.members.reduce(function (s, b) { return s + v.boxes[b][3]; }, 0); });
    // Longest chain (then the largest folders) from each unit, in reverse topological order.
    var order = [], queue = [], depth = new Int32Array(count), mass = new Float64Array(count), best = new Int32Array(count).fill(-1);
    for (k = 0; k < count; k++) if (!indegree[k]) queue.push(k);
    var left = indegree.slice();
    while (queue.length) { var u = queue.shift(); order.push(u); succ[u].forEach(function (t) { if (!--left[t]) queue.push(t); }); }
    for (var i = order.length - 1; i >= 0; i--) {
      var x = order[i];
      depth[x] = 1; mass[x] = size[x];
      succ[x].forEach(function (t) {
        if (depth[t] + 1 > depth[x] || (depth[t] + 1 === depth[x] && mass[t] + size[x] > mass[x])) { depth[x] = depth[t] + 1; mass[x] = mass[t] + size[x]; best[x] = t; }
      });
    }
    var start = -1;
    for (k = 0; k < count; k++) if (start < 0 || depth[k] > depth[start] || (depth[k] === depth[start] && mass[k] > mass[start])) start = k;
    var chain = [];
    for (var at = start; at >= 0 && chain.length < 6; at = best[at]) chain.push(at);
    function unitName(u) {
      var members = units[u].members;
      if (members.length === 1) return h(boxLabel(v.boxes[members[0]]));
      var main = members.slice().sort(function (a, b) { return v.boxes[b][3] - v.boxes[a][3] || a - b; })[0];
      return h(boxLabel(v.boxes[main])) + " (" + members.length + " folders in one cycle, framed)";
    }
    var cycled = units.filter(function (u) { return u.members.length > 1; }).reduce(function (s, u) { return s + u.members.length; }, 0);
    var text = chain.length > 1
      ? "Dependencies run downwards, from the folders that use to those they use: " + chain.map(unitName).join(" → ") + (depth[start] > chain.length ? " → …" : "") + "."
      : cycled ? "" : "No folder depends on another through the arrows chosen.";
    if (cycled && (chain.length < 2 || !chain.some(function (u) { return units[u].members.length > 1; }))) {
      text += (text ? " " : "") + cycled + " folders depend on each other in cycles (framed; inside a frame, those above mostly use those below).";
    }
    return '<p id="arch-caption-text">' + text + "</p>";
  }
  function archLowest(v) {
    var low = lowestCoverage(v, 5).filter(function (b) { return boxCoverage(v.boxes[b]).share < 0.995; });
    if (!low.length) return "";
    return '<p id="arch-lowest">Least resolved: ' + low.map(function (b) {
      return folderLink(v.boxes[b][0]) + (v.boxes[b][1] ? "" : " (own files)") + ' <span class="muted">' + shareText(boxCoverage(v.boxes[b]).share) + "</span>";
    }).join(", ") + ' <span class="muted">(share of each folder’s calls resolved through imports or types; call sites the engine could not link at all are not in the document and do not count)</span></p>';
  }
  // Symbols and calls added and removed in each box since the older analysis.
  function boxChanges(v) {
    if (!DIFF) return null;
    var per = boxOfFile(v), sums = [], f = DIFF.files;
    for (var k = 0; k < f.length; k += 6) {
      var box = per[f[k]];
      if (box < 0) continue;
      var sum = sums[box] || (sums[box] = [0, 0, 0, 0, 0]);
      for (var j = 0; j < 5; j++) sum[j] += f[k + 1 + j];
    }
    return sums;
  }
  function deltaText(delta, box) {
    var d = delta && delta[box];
    if (!d) return "";
    var parts = [];
    if (d[0] || d[1]) parts.push("+" + d[0] + "/−" + d[1] + " symbols");
    if (d[2]) parts.push(d[2] + " moved");
    if (d[3] || d[4]) parts.push("+" + d[3] + "/−" + d[4] + " calls");
    return " · " + parts.join(", ");
  }

  function setupArchitecture() {
    var select = document.getElementById("arch-depth"), options = ['<option value="auto">chosen automatically</option>'];
    ARCH.forEach(function (v) {
      if (v.tests === 0 && v.depth !== null) options.push('<option value="' + v.depth + '">' + v.depth + (v.depth === 1 ? " level" : " levels") + " below " + h(v.base || "the top") + "</option>");
    });
    select.innerHTML = options.join("");
    ["arch-depth", "arch-edges", "arch-tier"].forEach(function (id) {
      document.getElementById(id).addEventListener("change", function () {
        archDepth = select.value;
        drawArchitecture();
        if (countLinks(archFilter().tiers)) { dropMap(); showMap(document.body.getAttribute("data-view") === "overview"); }
        recordChoices(false);
      });
    });
    function open(event) {
      var box = event.target.closest && event.target.closest("g.box");
      if (box) location.hash = route_("folder", box.getAttribute("data-path"));
    }
    document.getElementById("arch").addEventListener("click", open);
    // Pointing at a box brings out its own arrows.
    function focus(event) {
      var box = event.target.closest && event.target.closest("g.box"), svg = document.querySelector("#arch svg");
      if (!svg) return;
      var k = box ? box.getAttribute("data-box") : null;
      svg.classList.toggle("focus", k !== null);
      svg.querySelectorAll("path.dep").forEach(function (path) {
        path.classList.toggle("on", k !== null && path.getAttribute("data-boxes").indexOf(" " + k + " ") >= 0);
      });
    }
    document.getElementById("arch").addEventListener("mouseover", focus);
    document.getElementById("arch").addEventListener("mouseleave", focus);
    document.getElementById("arch").addEventListener("keydown", function (event) { if (event.key === "Enter") open(event); });
  }

  // ---- lists

  function communityRows(list) {
    return list.map(function (c) {
      return [communityLink(c), fmt(communitySize(c)), C.cohesion[c].toFixed(3), h(languageName(C.lang[c])), fmt(C.inside[c]),
        '<span class="muted">' + h(C.id[c]) + "</span>"];
    });
  }
  var COMMUNITY_HEADERS = ["Community", "Members", "Cohesion", "Language", "Calls inside", "Id"];
  var COMMUNITY_NUMERIC = [false, true, true, false, true, false];

  function processRow(p) {
    var steps = P.steps[p];
    return [processLink(p), symbolLink(steps[0]), symbolLink(steps[steps.length - 1]), fmt(steps.length),
      P.cross[p] ? "cross-community" : "intra-community", P.confidence[p].toFixed(4)];
  }
  function processRows(list) { return list.map(processRow); }
  var PROCESS_HEADERS = ["Process", "Entry", "Terminal", "Steps", "Type", "Confidence"];
  var PROCESS_NUMERIC = [false, false, false, true, false, true];
  function processTable(list) {
    return pagedTable(PROCESS_HEADERS, list.length, function (k) { return processRow(list[k]); }, PROCESS_NUMERIC);
  }

  var sizeOrder = null;
  function bySize() {
    if (!sizeOrder) {
      var list = [];
      for (var c = 0; c < nCom; c++) list.push(c);
      sizeOrder = list.sort(function (a, b) { return communitySize(b) - communitySize(a) || a - b; });
    }
    return visible(sizeOrder, hiddenCommunity);
  }
  function allProcesses() {
    var list = [];
    for (var p = 0; p < P.id.length; p++) list.push(p);
    return visible(list, hiddenProcess);
  }

  function overview() {
    var communities = bySize(), top = communities.slice(0, 25), processes = allProcesses(), procs = processes.slice(0, 25);
    return '<div class="cols"><div><h2>Largest communities</h2>' + table(COMMUNITY_HEADERS, communityRows(top), COMMUNITY_NUMERIC) +
      (communities.length > top.length ? '<p><a href="#/communities">All ' + fmt(communities.length) + " communities</a></p>" : "") + "</div>" +
      "<div><h2>Execution flows</h2>" + (procs.length ? table(PROCESS_HEADERS, processRows(procs), PROCESS_NUMERIC) : '<p class="note">None found.</p>') +
      (processes.length > procs.length ? '<p><a href="#/processes">All ' + fmt(processes.length) + " processes</a></p>" : "") + "</div></div>";
  }

  function communityTable(list) {
    return pagedTable(COMMUNITY_HEADERS, list.length, function (k) { return communityRows([list[k]])[0]; }, COMMUNITY_NUMERIC);
  }
  function communitiesPage(filterText) {
    function matching(text) {
      var q = text.toLowerCase();
      return bySize().filter(function (c) {
        return !q || communityLabel(c).toLowerCase().indexOf(q) >= 0 || languageName(C.lang[c]).toLowerCase() === q;
      });
    }
    setTimeout(function () {
      var input = document.getElementById("community-filter"), body = document.getElementById("community-table"), timer = 0;
      if (!input) return;
      input.addEventListener("input", function () {
        clearTimeout(timer);
        timer = setTimeout(function () {
          body.innerHTML = communityTable(matching(input.value));
          choice.filter = input.value;
          recordChoices(true);
        }, 80);
      });
    });
    var list = bySize();
    setTitle("Communities");
    return "<h1>Communities</h1><p>" + fmt(list.length) + ' groups of symbols that call each other more than the rest, largest first. <input id="community-filter" class="filter" type="search" placeholder="Filter by label or language" value="' + h(filterText || "") + '"></p>' +
      hiddenNote(nCom - list.length, "communities") + '<div id="community-table">' + communityTable(filterText ? matching(filterText) : list) + "</div>";
  }

  function processesPage() {
    var list = allProcesses();
    setTitle("Execution flows");
    return "<h1>Execution flows</h1><p>" + fmt(list.length) + " paths of calls from likely entry points, most confident first.</p>" +
      hiddenNote(P.id.length - list.length, "processes starting") + processTable(list);
  }

  // ---- symbols, files, folders, communities

  // A call site as file:line, breaking only between path segments, with the lines
  // around it when the report was made with the sources.
  function siteCell(f, line) {
    var site = '<span class="site">' + fileLink(f) + '<span class="muted">:' + line + "</span></span>";
    var lines = D.sources && D.sources[f];
    if (!lines || !line) return site;
    var shown = lines.filter(function (l) { return l[0] >= line - 2 && l[0] <= line + 2; });
    if (!shown.length) return site;
    return site + '<pre class="code">' + shown.map(function (l) {
      return '<span class="' + (l[0] === line ? "hit" : "") + '"><i>' + l[0] + "</i>" + h(l[1]) + "</span>";
    }).join("") + "</pre>";
  }
  // A symbol's own source (report --source): its lines up to the next symbol that is not its member.
  var spanEnd = new Map();
  for (var sp = 0; sp < (D.spans || []).length; sp += 2) spanEnd.set(D.spans[sp], D.spans[sp + 1]);
  function symbolSource(i) {
    var lines = D.sources && D.sources[S.file[i]], last = spanEnd.get(i), first = S.line[i];
    if (!lines || last === undefined) return "";
    var shown = lines.filter(function (l) { return l[0] >= first && l[0] <= last; });
    return shown.length ? '<h2>Source</h2><pre class="code" id="symbol-source">' + shown.map(function (l) {
      return "<span><i>" + l[0] + "</i>" + h(l[1]) + "</span>";
    }).join("") + "</pre>" : "";
  }
  var CALL_WIDTHS = ["34%", "46px", "17%", "92px", "auto"];
  function callTable(edges, other) {
    return pagedTable(other === 0 ? CALL_HEADERS_IN : CALL_HEADERS_OUT, edges.length, function (k) {
      var e = edges[k], kind = calls[4 * e + 2], ek = D.edgeKinds[kind];
      return [symbolLink(calls[4 * e + other]), tier(kind), breakable(ek[1], "-"), ek[2].toFixed(2), siteCell(S.file[calls[4 * e]], calls[4 * e + 3])];
    }, CALL_NUMERIC, CALL_WIDTHS);
  }
  var CALL_HEADERS_IN = ["Caller", "Tier", "Reason", "Confidence", "Call site"];
  var CALL_HEADERS_OUT = ["Callee", "Tier", "Reason", "Confidence", "Call site"];
  var CALL_NUMERIC = [false, false, false, true, false];
  function callersOf(i) { return visible(Array.prototype.slice.call(index("in").of(i)), function (e) { return hiddenSymbol(calls[4 * e]); }); }
  function calleesOf(i) { return visible(Array.prototype.slice.call(index("out").of(i)), function (e) { return hiddenSymbol(calls[4 * e + 1]); }); }

  // The members of a class-like symbol: the symbols of its file whose parent names it.
  function membersOf(i) {
    var name = S.name[i], list = [];
    index("byFile").of(S.file[i]).forEach(function (s) {
      if (s !== i && S.parent[s] >= 0 && shortParent(s) === name) list.push(s);
    });
    return list.sort(function (a, b) { return S.line[a] - S.line[b] || a - b; });
  }

  function symbolPage(i) {
    if (!(i >= 0 && i < nSym)) return notFound();
    var incoming = callersOf(i), outgoing = calleesOf(i);
    var allIn = index("in").of(i).length, allOut = index("out").of(i).length;
    var procs = visible(index("processesOf").get(i) || [], hiddenProcess);
    var members = classLike(i) ? membersOf(i) : [];
    var inc = index("in");
    // A class is called through its constructors: their calls from outside it are its constructions.
    var constructions = [], inside = new Set(members), constructors = [];
    inside.add(i);
    members.forEach(function (m) {
      if (D.kinds[S.kind[m]] !== "Constructor") return;
      constructors.push(S.name[m]);
      callersOf(m).forEach(function (e) { if (!inside.has(calls[4 * e])) constructions.push(e); });
    });
    setTitle(symbolTitle(i));
    return '<h1 id="symbol-name">' + h(symbolTitle(i)) + "</h1>" +
      '<div class="muted">' + h(D.kinds[S.kind[i]]) + (S.parent[i] >= 0 ? " in " + h(D.parents[S.parent[i]]) : "") +
      (F.lang[S.file[i]] >= 0 ? " · " + h(languageName(F.lang[S.file[i]])) : "") + (testSymbol(i) ? " · test code" : "") +
      (addedSymbol.has(i) ? ' · <span class="badge new">new since the older analysis</span>' : "") +
      (movedSymbol.has(i) ? ' · <span class="badge new">' + h(movedSymbol.get(i)) + " since the older analysis</span>" : "") +
      ' · <span class="sid">' + h(symbolId(i)) + "</span></div>" +
      "<p>" + fileLink(S.file[i], S.line[i]) + " · community " + communityLink(S.community[i]) + "</p>" +
      symbolSource(i) +
      (members.length ? '<h2>Members (' + fmt(members.length) + ')</h2><div id="members">' +
        pagedTable(["Member", "Kind", "Line", "Callers"], members.length, function (k) {
          var s = members[k];
          return [symbolLink(s), h(D.kinds[S.kind[s]]), fmt(S.line[s]), fmt(inc.start[s + 1] - inc.start[s])];
        }, [false, false, true, true]) + "</div>" : "") +
      '<h2 id="callers-title">Callers (' + fmt(incoming.length + constructions.length) + ")</h2>" +
      '<div id="callers">' + (incoming.length ? callTable(incoming, 0) : constructions.length ? "" : '<p class="note">No resolved callers.</p>') +
      hiddenNote(allIn - incoming.length, "callers") + "</div>" +
      (constructions.length ? '<h3>Constructions (' + fmt(constructions.length) + "): calls of " +
        h(Array.from(new Set(constructors)).sort().join(", ")) + '</h3><div id="constructions">' + callTable(constructions, 0) + "</div>" : "") +
      "<h2>Callees (" + fmt(outgoing.length) + ")</h2>" +
      '<div id="callees">' + (outgoing.length ? callTable(outgoing, 1) : '<p class="note">No resolved callees.</p>') +
      hiddenNote(allOut - outgoing.length, "callees") + "</div>" +
      (procs.length ? "<h2>Execution flows through it (" + procs.length + ")</h2>" + processTable(procs) : "");
  }

  function filePage(f) {
    if (!(f >= 0 && f < nFile)) return notFound();
    var syms = Array.prototype.slice.call(index("byFile").of(f));
    syms.sort(function (a, b) { return S.line[a] - S.line[b] || a - b; });
    var out = index("out"), inc = index("in");
    setTitle(F.path[f]);
    return "<h1>" + h(F.path[f]) + "</h1>" +
      '<div class="muted">' + h(languageName(F.lang[f]) || "no language") + " · " + fmt(F.lines[f]) + " lines · " + fmt(syms.length) + " symbols" +
      (isTestFile[f] ? " · test code" : "") + "</div>" +
      pagedTable(["Symbol", "Kind", "Line", "Callers", "Callees", "Community"], syms.length, function (k) {
        var s = syms[k];
        return [symbolLink(s), h(D.kinds[S.kind[s]]), fmt(S.line[s]), fmt(inc.start[s + 1] - inc.start[s]),
          fmt(out.start[s + 1] - out.start[s]), communityLink(S.community[s])];
      }, [false, false, true, true, true, false]);
  }

  // Callers a symbol has, leaving out those in test code while it is hidden.
  // Only calls of the tiers chosen for the view count (A and B unless the reader asks for C):
  // guesses by name would lead the tables otherwise.
  var TIER_RANK = { A: 1, B: 2, C: 3 };
  function callerCount(s) {
    var edges = index("in").of(s), most = archFilter().tiers, n = 0;
    for (var k = 0; k < edges.length; k++) {
      var e = edges[k];
      if ((TIER_RANK[D.edgeKinds[calls[4 * e + 2]][0]] || 3) <= most && !hiddenSymbol(calls[4 * e])) n++;
    }
    return n;
  }
  function tierWords() { return ["", "tier A", "tiers A and B", "all tiers"][archFilter().tiers] || "all tiers"; }

  function folderPage(path) {
    var v = archView(), box = -1, files = [], f;
    if (v) v.boxes.forEach(function (b, k) { if (b[0] === path) box = k; });
    if (box >= 0) {
      var per = boxOfFile(v);
      for (f = 0; f < nFile; f++) if (per[f] === box) files.push(f);
    } else {
      for (f = 0; f < nFile; f++) if ((path === "" || F.path[f].slice(0, path.length + 1) === path + "/") && !hiddenFile(f)) files.push(f);
    }
    if (!files.length) return notFound();
    var byFile = index("byFile"), symbols = [], lines = 0;
    files.forEach(function (file) { lines += F.lines[file]; byFile.of(file).forEach(function (s) { symbols.push(s); }); });
    var symbolCount = new Int32Array(nFile), perCommunity = new Map(), callers = new Map();
    symbols.forEach(function (s) {
      symbolCount[S.file[s]]++;
      if (S.community[s] >= 0) perCommunity.set(S.community[s], (perCommunity.get(S.community[s]) || 0) + 1);
      callers.set(s, callerCount(s));
    });
    var communities = Array.from(perCommunity.keys()).filter(function (c) { return !hiddenCommunity(c); })
      .sort(function (a, b) { return perCommunity.get(b) - perCommunity.get(a) || a - b; });
    // The folders inside, one level down, for going deeper than the view's boxes.
    var inside = new Map(), prefix = path ? path + "/" : "";
    files.forEach(function (file) {
      var rest = F.path[file].slice(prefix.length), cut = rest.indexOf("/");
      if (cut < 0) return;
      var sub = prefix + rest.slice(0, cut), sums = inside.get(sub);
      if (!sums) inside.set(sub, sums = [0, 0]);
      sums[0]++;
      sums[1] += symbolCount[file];
    });
    var subfolders = Array.from(inside.keys()).sort(function (a, b) { return inside.get(b)[1] - inside.get(a)[1] || (a < b ? -1 : 1); });
    // A class counts the callers of its constructors too (resolution through types links `T(...)`
    // there); among classes called as often, the one with more members comes first.
    var classCallers = new Map(), classMembers = new Map(), classAt = new Map();
    symbols.forEach(function (s) {
      if (!classLike(s)) return;
      classCallers.set(s, callers.get(s));
      classMembers.set(s, 0);
      classAt.set(S.file[s] + ":" + S.name[s], s);
    });
    symbols.forEach(function (s) {
      if (S.parent[s] < 0) return;
      var owner = classAt.get(S.file[s] + ":" + shortParent(s));
      if (owner === undefined || owner === s) return;
      classMembers.set(owner, classMembers.get(owner) + 1);
      if (D.kinds[S.kind[s]] === "Constructor") classCallers.set(owner, classCallers.get(owner) + callers.get(s));
    });
    var classes = Array.from(classCallers.keys()).sort(function (a, b) {
      return classCallers.get(b) - classCallers.get(a) || classMembers.get(b) - classMembers.get(a) || a - b;
    });
    var called = symbols.slice().sort(function (a, b) { return callers.get(b) - callers.get(a) || a - b; }).slice(0, 25)
      .filter(function (s) { return callers.get(s) > 0; });
    var deps = "";
    if (box >= 0) {
      var filter = archFilter(), outRows = [], inRows = [];
      for (var e = 0; e < v.edges.length; e += 6) {
        var w = edgeWeight(v, e, filter);
        if (!w) continue;
        if (v.edges[e] === box) outRows.push([v.edges[e + 1], e, w]);
        else if (v.edges[e + 1] === box) inRows.push([v.edges[e], e, w]);
      }
      var depRows = function (rows) {
        rows.sort(function (a, b) { return b[2] - a[2] || a[0] - b[0]; });
        return rows.map(function (r) {
          var other = v.boxes[r[0]];
          return [folderLink(other[0]) + (other[1] ? "" : ' <span class="muted">(own files)</span>'), fmt(v.edges[r[1] + 2]),
            fmt(v.edges[r[1] + 3]), fmt(v.edges[r[1] + 4]), fmt(v.edges[r[1] + 5])];
        });
      };
      var headers = ["Folder", "Imports", "Calls A", "Calls B", "Calls C"], numeric = [false, true, true, true, true];
      deps = '<div class="cols"><div><h2>Depends on (' + outRows.length + ")</h2>" + (outRows.length ? table(headers, depRows(outRows), numeric) : '<p class="note">Nothing.</p>') +
        '</div><div><h2>Used by (' + inRows.length + ")</h2>" + (inRows.length ? table(headers, depRows(inRows), numeric) : '<p class="note">Nothing.</p>') + "</div></div>";
    }
    setTitle((path || "(top folder)") + "/");
    return '<h1 id="folder-name">' + h(path || "(top folder)") + (box >= 0 && !v.boxes[box][1] ? ' <span class="muted">(own files)</span>' : "") + "</h1>" +
      '<div class="cards">' + card(fmt(files.length), "files") + card(fmt(symbols.length), "symbols") + card(fmt(lines), "lines") +
      card(fmt(communities.length), "communities") + coverageCards(box >= 0 ? v.boxes[box] : null) + "</div>" +
      (box >= 0 ? coverageNote(v, box) : "") + deps +
      '<div class="cols"><div><h2>Classes and other types (' + fmt(classes.length) + ')</h2><div id="folder-classes">' +
      (classes.length ? pagedTable(["Type", "Kind", "File", "Callers and constructions"], classes.length, function (k) {
        var s = classes[k];
        return [symbolLink(s), h(D.kinds[S.kind[s]]), fileLink(S.file[s], S.line[s]), fmt(classCallers.get(s))];
      }, [false, false, false, true]) : '<p class="note">None.</p>') + "</div>" +
      '<h2>Most called <span class="muted">(calls of ' + tierWords() + ")</span></h2>" + '<div id="folder-called">' + (called.length ? table(["Symbol", "Kind", "Callers"], called.map(function (s) {
        return [symbolLink(s), h(D.kinds[S.kind[s]]), fmt(callers.get(s))];
      }), [false, false, true]) : '<p class="note">Nothing here is called.</p>') + "</div>" +
      "</div><div>" + (subfolders.length ? "<h2>Folders inside (" + fmt(subfolders.length) + ")</h2>" +
        pagedTable(["Folder", "Files", "Symbols"], subfolders.length, function (k) {
          return [folderLink(subfolders[k]), fmt(inside.get(subfolders[k])[0]), fmt(inside.get(subfolders[k])[1])];
        }, [false, true, true]) : "") +
      "<h2>Files (" + fmt(files.length) + ")</h2>" +
      pagedTable(["File", "Language", "Symbols", "Lines"], files.length, function (k) {
        var file = files[k];
        return [fileLink(file), h(languageName(F.lang[file])), fmt(symbolCount[file]), fmt(F.lines[file])];
      }, [false, false, true, true]) +
      "<h2>Communities (" + fmt(communities.length) + ")</h2>" + (communities.length ? pagedTable(["Community", "Members here", "Members"], communities.length, function (k) {
        var c = communities[k];
        return [communityLink(c), fmt(perCommunity.get(c)), fmt(communitySize(c))];
      }, [false, true, true]) : '<p class="note">None.</p>') + "</div></div>";
  }

  // How much of a folder box's calls and imports the engine resolved.
  function coverageCards(b) {
    if (!b) return "";
    var c = boxCoverage(b);
    return card(shareText(c.share), "calls resolved", "folder-coverage") + card(fmt(c.importing) + " of " + fmt(b[2]), "files importing", "folder-importing");
  }
  function coverageNote(v, k) {
    var b = v.boxes[k], c = boxCoverage(b), reason = coverageReason(b, c, v, k);
    return '<p class="note" id="folder-coverage-note">' + (c.total ? fmt(c.firm) + " of the " + fmt(c.total) + " calls its code makes were resolved through imports or types (tiers A and B), the rest guessed by name" : "Its code makes no call the engine linked") +
      "; " + fmt(c.importing) + " of its " + fmt(b[2]) + " files have an import resolved to a file of the repository. Call sites and imports the engine could not link at all are not in the document." +
      (reason ? " Fewer than half resolved (" + h(reason) + "): its missing arrows may be blind spots." : "") + "</p>";
  }

  // The folder most members of a community are in, and the class most of them belong to.
  function mainFolderAndClass(members) {
    var folders = new Map(), parents = new Map(), bestFolder = null, bestClass = null;
    members.forEach(function (s) {
      var path = F.path[S.file[s]], folder = path.slice(0, Math.max(0, path.lastIndexOf("/")));
      folders.set(folder, (folders.get(folder) || 0) + 1);
      var owner = S.parent[s] >= 0 ? shortParent(s) : classLike(s) ? S.name[s] : null;
      if (owner) parents.set(owner, (parents.get(owner) || 0) + 1);
    });
    folders.forEach(function (n, folder) { if (!bestFolder || n > bestFolder[1] || (n === bestFolder[1] && folder < bestFolder[0])) bestFolder = [folder, n]; });
    parents.forEach(function (n, name) { if (!bestClass || n > bestClass[1] || (n === bestClass[1] && name < bestClass[0])) bestClass = [name, n]; });
    return { folder: bestFolder, owner: bestClass };
  }

  function communityPage(c) {
    if (!(c >= 0 && c < nCom)) return notFound();
    var members = Array.prototype.slice.call(index("members").of(c));
    var out = index("out");
    var internal = [], inCount = new Map(), outCount = new Map(), fileCount = new Map();
    members.forEach(function (s) {
      fileCount.set(S.file[s], (fileCount.get(S.file[s]) || 0) + 1);
      out.of(s).forEach(function (e) {
        var t = calls[4 * e + 1];
        if (S.community[t] === c) {
          internal.push(e);
          outCount.set(s, (outCount.get(s) || 0) + 1);
          inCount.set(t, (inCount.get(t) || 0) + 1);
        }
      });
    });
    members.sort(function (a, b) { return S.file[a] - S.file[b] || S.line[a] - S.line[b] || a - b; });
    var files = Array.from(fileCount.keys()).sort(function (a, b) { return fileCount.get(b) - fileCount.get(a) || a - b; });
    var neighbours = index("links")[c].filter(function (n) { return !hiddenCommunity(n[0]); }).slice(0, 20);
    var procs = [];
    P.steps.forEach(function (steps, p) {
      if (!hiddenProcess(p) && steps.some(function (s) { return s >= 0 && S.community[s] === c; })) procs.push(p);
    });
    var main = mainFolderAndClass(members);
    setTimeout(function () { drawMembers(c, members, internal); });
    setTitle(communityLabel(c));
    return "<h1>" + dot(communityColour(c)) + h(communityLabel(c)) + "</h1>" +
      '<div class="muted">' + h(C.id[c]) + (isTestCommunity[c] ? " · mostly test code" : "") + "</div>" +
      '<p id="community-main">' + (main.folder ? "Mainly in " + folderLink(main.folder[0]) + ' <span class="muted">(' + fmt(main.folder[1]) + " of " + fmt(members.length) + " members)</span>" : "") +
      (main.owner ? " · main class <b>" + h(main.owner[0]) + '</b> <span class="muted">(' + fmt(main.owner[1]) + " members)</span>" : "") + "</p>" +
      '<div class="cards">' + card(fmt(members.length), "members", "community-members") + card(C.cohesion[c].toFixed(3), "cohesion") +
      card(languageName(C.lang[c]) || "none", "primary language") + card(fmt(internal.length), "calls inside") +
      card(fmt(files.length), "files") + "</div>" +
      '<div id="members-map" class="minimap"></div>' +
      '<div class="cols"><div><h2>Members</h2>' +
      pagedTable(["Symbol", "Kind", "File", "Calls out", "Calls in"], members.length, function (k) {
        var s = members[k];
        return [symbolLink(s), h(D.kinds[S.kind[s]]), fileLink(S.file[s], S.line[s]), fmt(outCount.get(s) || 0), fmt(inCount.get(s) || 0)];
      }, [false, false, false, true, true]) +
      "<h2>Files</h2>" + pagedTable(["File", "Members"], files.length, function (k) { return [fileLink(files[k]), fmt(fileCount.get(files[k]))]; }, [false, true]) +
      "</div><div><h2>Calls between members (" + fmt(internal.length) + ")</h2>" +
      pagedTable(["Caller", "Callee", "Tier", "Reason", "Line"], internal.length, function (k) {
        var e = internal[k], kind = calls[4 * e + 2];
        return [symbolLink(calls[4 * e]), symbolLink(calls[4 * e + 1]), tier(kind), h(D.edgeKinds[kind][1]), fmt(calls[4 * e + 3])];
      }, [false, false, false, false, true]) +
      "<h2>Linked communities</h2>" + (neighbours.length ? table(["Community", "Calls between"], neighbours.map(function (n) {
        return [communityLink(n[0]), fmt(n[1])];
      }), [false, true]) : '<p class="note">None.</p>') +
      (procs.length ? "<h2>Execution flows through it</h2>" + processTable(procs) : "") +
      "</div></div>";
  }

  var MAX_MINIMAP = 400;
  function drawMembers(c, members, internal) {
    var container = document.getElementById("members-map");
    if (!container) return;
    if (members.length > MAX_MINIMAP) {
      container.outerHTML = '<p class="note">' + fmt(members.length) + " members: too many to draw; see the tables.</p>";
      return;
    }
    var graph = new graphology.Graph({ type: "directed", multi: false });
    var kindColours = {};
    members.forEach(function (s, k) {
      var kind = S.kind[s];
      if (!(kind in kindColours)) kindColours[kind] = PALETTE[Object.keys(kindColours).length % PALETTE.length];
      var angle = 2 * Math.PI * k / members.length;
      graph.addNode(String(s), { x: Math.cos(angle) * 100, y: Math.sin(angle) * 100, size: 6, label: symbolTitle(s), color: kindColours[kind] });
    });
    internal.forEach(function (e) {
      var a = String(calls[4 * e]), b = String(calls[4 * e + 1]);
      if (a !== b && !graph.hasEdge(a, b)) graph.addEdge(a, b, { size: 1.5, color: "#9aa4b2", type: "arrow" });
    });
    graph.forEachNode(function (node) { graph.setNodeAttribute(node, "size", 4 + Math.min(8, graph.degree(node))); });
    if (graph.order > 1) {
      var settings = forceAtlas2.inferSettings(graph);
      forceAtlas2.assign(graph, { iterations: 150, settings: settings });
    }
    try {
      mini = new Sigma(graph, container, { allowInvalidContainer: true, renderEdgeLabels: false, defaultEdgeType: "arrow", labelRenderedSizeThreshold: 0 });
      mini.on("clickNode", function (event) { location.hash = route_("symbol", symbolId(Number(event.node))); });
    } catch (error) {
      container.outerHTML = '<p class="note">The drawing needs WebGL, which this browser does not offer.</p>';
    }
  }

  function processPage(p) {
    if (!(p >= 0 && p < P.id.length)) return notFound();
    var steps = P.steps[p], out = index("out"), items = [];
    steps.forEach(function (s, k) {
      if (k > 0) {
        var prev = steps[k - 1], found = -1;
        if (prev >= 0 && s >= 0) {
          var edges = out.of(prev);
          // The newest edge between the two, as the tracer took it.
          for (var j = edges.length - 1; j >= 0; j--) if (calls[4 * edges[j] + 1] === s) { found = edges[j]; break; }
        }
        items.push('<li class="edge">' + (found >= 0 ? "calls " + tier(calls[4 * found + 2]) + " " + h(D.edgeKinds[calls[4 * found + 2]][1]) +
          " · " + D.edgeKinds[calls[4 * found + 2]][2].toFixed(2) + " · line " + fmt(calls[4 * found + 3]) : "calls") + "</li>");
      }
      items.push('<li class="step"><span class="muted">' + (k + 1) + ".</span> " + symbolLink(s) +
        (s >= 0 ? ' <span class="muted">' + h(D.kinds[S.kind[s]]) + "</span> · " + fileLink(S.file[s], S.line[s]) + " · " + communityLink(S.community[s]) : "") + "</li>");
    });
    setTitle(P.id[p]);
    return "<h1>" + h(P.id[p]) + ": " + (steps.length ? h(symbolTitle(steps[0])) + " → " + h(symbolTitle(steps[steps.length - 1])) : "") + "</h1>" +
      '<div class="muted">' + (P.cross[p] ? "crosses communities" : "stays inside one community") + " · " + fmt(steps.length) +
      " steps · confidence " + P.confidence[p].toFixed(4) + "</div>" +
      '<ol class="steps">' + items.join("") + "</ol>";
  }

  function changesPage() {
    if (!DIFF) return notFound();
    var c = DIFF.counts, old = DIFF.old;
    var added = visible(DIFF.added, hiddenSymbol), moved = DIFF.moved.filter(function (m) { return !hiddenSymbol(m[0]); });
    var removed = DIFF.removed.filter(function (r) { return !(hideTests && isTestPath(r[3])); });
    var impact = DIFF.impact.filter(function (r) { return !hiddenSymbol(r[0]); });
    var communities = DIFF.communities.filter(function (r) { return r[0] < 0 || !hiddenCommunity(r[0]); }).slice(0, 50);
    var files = [];
    for (var k = 0; k < DIFF.files.length; k += 6) if (!hiddenFile(DIFF.files[k])) files.push(k);
    setTitle("Changes");
    function cycleList(list) { return list.length ? "<ul>" + list.map(function (cycle) { return "<li>" + cycle.map(h).join(" → ") + "</li>"; }).join("") + "</ul>" : '<p class="note">None.</p>'; }
    return '<h1>Changes</h1><div class="muted">since the analysis of ' + h(old.repo || "the repository") + (old.commit ? " at commit " + h(old.commit) : "") +
      (old.at ? " made " + h(old.at.slice(0, 19).replace("T", " ")) + " UTC" : "") + "</div>" +
      '<div class="cards">' + card("+" + fmt(c.symbols_added) + " / −" + fmt(c.symbols_removed), "symbols", "diff-symbols") +
      card(fmt(c.symbols_moved), "moved or renamed", "diff-moved") + card("+" + fmt(c.calls_added) + " / −" + fmt(c.calls_removed), "calls", "diff-calls") +
      card("+" + fmt(c.imports_added) + " / −" + fmt(c.imports_removed), "imports", "diff-imports") + card("+" + fmt(c.files_added) + " / −" + fmt(c.files_removed), "files", "diff-files") + card(fmt(c.files_moved || 0), "files moved", "diff-files-moved") + "</div>" +
      (hideTests ? '<p class="note">Changes in test code are left out of the lists below while tests are hidden; the counts above hold everything.</p>' : "") +
      '<div class="cols"><div><h2>Symbols added (' + fmt(added.length) + ')</h2><div id="diff-added">' +
      (added.length ? pagedTable(["Symbol", "Kind", "File"], added.length, function (k) {
        var s = added[k];
        return [symbolLink(s), h(D.kinds[S.kind[s]]), fileLink(S.file[s], S.line[s])];
      }) : '<p class="note">None.</p>') + "</div>" +
      "<h2>Symbols removed (" + fmt(removed.length) + ")</h2>" + (removed.length ? pagedTable(["Symbol", "Kind", "Was in"], removed.length, function (k) {
        var r = removed[k];
        return [breakable(r[1], "."), h(r[2]), breakable(r[3], "/") + '<span class="muted">:' + r[4] + "</span>"];
      }) : '<p class="note">None.</p>') +
      "<h2>Moved or renamed (" + fmt(moved.length) + ")</h2>" + (moved.length ? pagedTable(["Symbol", "How", "File"], moved.length, function (k) {
        return [symbolLink(moved[k][0]), h(moved[k][1]), fileLink(S.file[moved[k][0]], S.line[moved[k][0]])];
      }) : '<p class="note">None.</p>') +
      "<h2>Import cycles added</h2>" + cycleList(DIFF.cycles.added) + "<h2>Import cycles removed</h2>" + cycleList(DIFF.cycles.removed) +
      ((DIFF.typeCycles || []).length ? '<h2>Import cycles of types alone added</h2><p class="note">Closed only by imports of types (<code>import type</code>): nothing of them is loaded at run time.</p>' + cycleList(DIFF.typeCycles) : "") +
      "</div><div><h2>Callers grew most" + (DIFF.tiers ? ' <span class="muted">(through calls of tiers ' + h(DIFF.tiers.split("").join(", ")) + ")</span>" : "") + "</h2>" + (impact.length ? pagedTable(["Symbol", "Before", "Now", "Growth"], impact.length, function (k) {
        var r = impact[k];
        return [symbolLink(r[0]), fmt(r[1]), fmt(r[2]), "+" + fmt(r[2] - r[1])];
      }, [false, true, true, true]) : '<p class="note">No symbol gained callers.</p>') +
      "<h2>Files changed (" + fmt(files.length) + ")</h2>" + (files.length ? pagedTable(["File", "Symbols", "Moved", "Calls"], files.length, function (k) {
        var f = DIFF.files, at = files[k];
        return [fileLink(f[at]), "+" + f[at + 1] + " / −" + f[at + 2], fmt(f[at + 3]), "+" + f[at + 4] + " / −" + f[at + 5]];
      }) : '<p class="note">None.</p>') +
      "<h2>Communities that changed most</h2>" + (communities.length ? table(["Community", "Was", "Joined", "Left"], communities.map(function (r) {
        return [r[0] >= 0 ? communityLink(r[0]) : '<span class="muted">gone</span>', h(r[2]), fmt(r[3]), fmt(r[4])];
      }), [false, false, true, true]) : '<p class="note">None.</p>') + "</div></div>";
  }
  // Whether a path that may not be among this document's files holds test code.
  function isTestPath(path) { var f = lookup("file", path); return f >= 0 && isTestFile[f] === 1; }

  function notFound() { setTitle("Not found"); return '<h1>Not found</h1><p><a href="#/">Back to the overview</a></p>'; }

  // Routes name things by their ids: #/symbol/<id>, #/file/<path>, #/folder/<path>,
  // #/community/<id>, #/process/<id>, #/communities, #/processes; #/ is the overview.
  // The reader's choices follow the route after a "?" (see choiceQuery). Each entry of the
  // history remembers the choices it was shown with (Back restores them); an address without
  // choices keeps the current ones, which are then written into it.
  function route() {
    if (mini) { mini.kill(); mini = null; }
    pagers = {};
    var whole = location.hash || "#/", ask = whole.indexOf("?"), hash = ask < 0 ? whole : whole.slice(0, ask);
    var kept = history.state && typeof history.state.tessaronChoices === "string" ? history.state.tessaronChoices : null;
    if (kept !== null) applyChoices(kept, true);
    else if (ask >= 0) applyChoices(whole.slice(ask + 1), true);
    var query = choiceQuery();
    choiceSuffix = query ? "?" + query : "";
    if (kept !== query || (location.hash && hash + choiceSuffix !== whole) || (!location.hash && query)) {
      if (location.hash || query) history.replaceState({ tessaronChoices: query }, "", hash + choiceSuffix);
      else history.replaceState({ tessaronChoices: query }, "");
    }
    var rest = hash.slice(2), cut = rest.indexOf("/");
    var what = cut < 0 ? rest : rest.slice(0, cut), key = "";
    try { key = cut < 0 ? "" : decodeURIComponent(rest.slice(cut + 1)); } catch (error) { what = "?"; }
    var html;
    showMap(what === "");
    if (what === "") { html = overview(); setTitle(""); }
    else if (what === "communities") html = communitiesPage(choice.filter);
    else if (what === "processes") html = processesPage();
    else if (what === "community") html = communityPage(lookup("community", key));
    else if (what === "process") html = processPage(lookup("process", key));
    else if (what === "symbol") html = symbolPage(lookup("symbol", key));
    else if (what === "file") html = filePage(lookup("file", key));
    else if (what === "folder") html = folderPage(key);
    else if (what === "changes") html = changesPage();
    else html = notFound();
    view.innerHTML = html;
    document.body.setAttribute("data-view", what || "overview");
    if (what !== "") window.scrollTo(0, 0);
  }

  // ---- search over symbols and files: a name, Class.method, file:name or an id

  var searchBox = document.getElementById("search"), resultList = document.getElementById("results");
  var lowerNames = null, lowerParents = null, lowerPaths = null, baseNames = null, active = -1, timer = 0;
  function prepareSearch() {
    if (lowerNames) return;
    lowerNames = S.name.map(function (n) { return n.toLowerCase(); });
    lowerParents = D.parents.map(function (p) {
      var cut = Math.max(p.lastIndexOf("."), p.lastIndexOf("::"));
      return (cut >= 0 ? p.slice(cut + (p.charAt(cut) === "." ? 1 : 2)) : p).toLowerCase();
    });
    lowerPaths = F.path.map(function (p) { return p.toLowerCase(); });
    baseNames = lowerPaths.map(function (p) { return p.slice(p.lastIndexOf("/") + 1); });
  }
  // How well `name` matches `q`: 0 the same, 1 it starts a word of the name (at the
  // start, after _ . : $ - / or at a capital), 3 anywhere else; -1 not at all.
  function matchRank(name, lower, q) {
    if (lower === q) return 0;
    var at = lower.indexOf(q);
    if (at < 0) return -1;
    if (at === 0) return 1;
    for (; at > 0; at = lower.indexOf(q, at + 1)) {
      var before = name.charAt(at - 1), first = name.charAt(at);
      if ("_.:$-/".indexOf(before) >= 0 || (first !== first.toLowerCase() && before === before.toLowerCase())) return 1;
    }
    return 3;
  }
  // Ranked: code before tests, then how well it matches, types before their members, shorter first.
  function search(query) {
    prepareSearch();
    var raw = query.trim(), q = raw.toLowerCase(), hits = [];
    if (!q) return hits;
    var i, rank;
    var exact = raw.indexOf(":") >= 0 ? lookup("symbol", raw) : -1;
    if (exact >= 0 && !hiddenSymbol(exact)) hits.push([testSymbol(exact) ? 1 : 0, -1, 0, 0, 0, exact]);
    var colon = q.lastIndexOf(":"), filePart = colon > 0 ? q.slice(0, colon) : null, namePart = colon > 0 ? q.slice(colon + 1) : q;
    var dotAt = namePart.lastIndexOf("."), owner = dotAt > 0 ? namePart.slice(0, dotAt) : null, member = dotAt > 0 ? namePart.slice(dotAt + 1) : namePart;
    var rawName = colon > 0 ? raw.slice(colon + 1) : raw, rawMember = dotAt > 0 ? rawName.slice(dotAt + 1) : rawName;
    if (member) for (i = 0; i < nSym; i++) {
      if (i === exact || hiddenSymbol(i)) continue;
      rank = matchRank(S.name[i], lowerNames[i], member);
      if (rank < 0) continue;
      if (owner !== null) {
        if (S.parent[i] < 0) continue;
        var ownerRank = matchRank(D.parents[S.parent[i]], lowerParents[S.parent[i]], owner);
        if (ownerRank < 0) continue;
        rank = Math.max(rank, ownerRank);
      }
      if (filePart !== null) {
        var path = lowerPaths[S.file[i]];
        if (!(path === filePart || path.slice(-filePart.length - 1) === "/" + filePart || baseNames[S.file[i]] === filePart)) {
          if (path.indexOf(filePart) < 0) continue;
          rank = Math.max(rank, 2);
        }
      }
      if (rank === 0 && S.name[i] !== rawMember) rank = 0.5;
      hits.push([testSymbol(i) ? 1 : 0, rank, classLike(i) ? 0 : 1, lowerNames[i].length, 0, i]);
    }
    if (filePart === null && owner === null) for (i = 0; i < nFile; i++) {
      if (hiddenFile(i)) continue;
      var at = lowerPaths[i].indexOf(q);
      if (at < 0) continue;
      var base = baseNames[i];
      hits.push([isTestFile[i], base === q ? 1 : base.indexOf(q) === 0 ? 2 : 4, 1, lowerPaths[i].length, 1, i]);
    }
    hits.sort(function (a, b) { return a[0] - b[0] || a[1] - b[1] || a[2] - b[2] || a[3] - b[3] || a[4] - b[4] || a[5] - b[5]; });
    return hits.slice(0, 40);
  }
  function showResults() {
    var hits = search(searchBox.value);
    active = hits.length ? 0 : -1;
    if (!searchBox.value.trim()) { resultList.hidden = true; return; }
    resultList.innerHTML = hits.length ? hits.map(function (hit, k) {
      var i = hit[5];
      if (hit[4] === 1) return '<li><a class="result' + (k === 0 ? " active" : "") + '" data-kind="file" href="' + route_("file", F.path[i]) + '">' + h(F.path[i]) +
        ' <small>file · ' + h(languageName(F.lang[i]) || "no language") + (isTestFile[i] ? " · test" : "") + "</small></a></li>";
      return '<li><a class="result' + (k === 0 ? " active" : "") + '" data-kind="symbol" href="' + route_("symbol", symbolId(i)) + '">' + h(symbolTitle(i)) +
        " <small>" + h(D.kinds[S.kind[i]]) + " · " + h(F.path[S.file[i]]) + ":" + S.line[i] + (testSymbol(i) ? " · test" : "") + "</small></a></li>";
    }).join("") : '<li class="none">Nothing matches' + (hideTests ? " outside the tests" : "") + ".</li>";
    resultList.hidden = false;
  }
  searchBox.addEventListener("input", function () { clearTimeout(timer); timer = setTimeout(showResults, 60); });
  searchBox.addEventListener("focus", function () { if (searchBox.value.trim()) showResults(); });
  searchBox.addEventListener("keydown", function (event) {
    var links = resultList.querySelectorAll("a.result");
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      if (!links.length) return;
      event.preventDefault();
      if (active >= 0) links[active].classList.remove("active");
      active = (active + (event.key === "ArrowDown" ? 1 : links.length - 1)) % links.length;
      links[active].classList.add("active");
      links[active].scrollIntoView({ block: "nearest" });
    } else if (event.key === "Enter") {
      clearTimeout(timer);
      showResults();
      links = resultList.querySelectorAll("a.result");
      if (links.length) { location.hash = links[Math.max(active, 0)].getAttribute("href"); resultList.hidden = true; }
    } else if (event.key === "Escape") {
      resultList.hidden = true;
    }
  });
  resultList.addEventListener("click", function () { resultList.hidden = true; });
  document.addEventListener("click", function (event) {
    if (!event.target.closest || !event.target.closest(".search")) resultList.hidden = true;
  });

  document.getElementById("repo").textContent = D.meta.repo;
  if (DIFF) {
    var changesLink = document.createElement("a");
    changesLink.href = "#/changes";
    changesLink.id = "changes-link";
    changesLink.textContent = "Changes";
    document.querySelector("header nav").appendChild(changesLink);
  }
  var testSwitch = document.getElementById("hide-tests");
  testSwitch.checked = hideTests;
  testSwitch.disabled = !(F.test && F.test.length);
  function testsChanged() {
    areaRank = null;
    document.body.setAttribute("data-tests", hideTests ? "hidden" : "shown");
    renderSummary();
    setColouring(colourBy);
    drawArchitecture();
    dropMap();
  }
  testSwitch.addEventListener("change", function () {
    hideTests = testSwitch.checked;
    testsChanged();
    recordChoices(false);
    route();
    if (searchBox.value.trim() && !resultList.hidden) showResults();
  });

  // ---- the reader's choices in the address: "#/folder/src?tests=shown&depth=2&arrows=calls&tiers=3&colour=language"
  // (only those that differ from the page's defaults), so that a reload, Back and a shared link
  // show what the reader saw.
  var DEFAULT_CHOICES = { tests: hideTests ? "hidden" : "shown", depth: "auto", arrows: "both", tiers: "2", colour: colourBy, filter: "" };
  var choice = { filter: "" };
  function currentChoices() {
    return { tests: hideTests ? "hidden" : "shown", depth: archDepth, arrows: document.getElementById("arch-edges").value,
      tiers: document.getElementById("arch-tier").value, colour: colourBy, filter: choice.filter };
  }
  function choiceQuery() {
    var now = currentChoices(), parts = [];
    ["tests", "depth", "arrows", "tiers", "colour", "filter"].forEach(function (name) {
      if (now[name] !== DEFAULT_CHOICES[name]) parts.push(name + "=" + encodeURIComponent(now[name]));
    });
    return parts.join("&");
  }
  // Writes the choices into the address: a new entry of the history (Back undoes the choice),
  // or in place of the current one while the reader types.
  function recordChoices(inPlace) {
    var whole = location.hash || "#/", ask = whole.indexOf("?"), query = choiceQuery();
    choiceSuffix = query ? "?" + query : "";
    var address = (ask < 0 ? whole : whole.slice(0, ask)) + choiceSuffix;
    if (address === whole) return;
    if (inPlace) history.replaceState({ tessaronChoices: query }, "", address);
    else history.pushState({ tessaronChoices: query }, "", address);
  }
  function hasOption(select, value) { return Array.prototype.some.call(select.options, function (o) { return o.value === value; }); }
  // Takes the choices a query names (unknown names and values are ignored; those not named
  // fall back to the defaults); with `redraw`, redraws what they change.
  function applyChoices(query, redraw) {
    var asked = {};
    query.split("&").forEach(function (part) {
      var eq = part.indexOf("=");
      if (eq <= 0) return;
      try { asked[part.slice(0, eq)] = decodeURIComponent(part.slice(eq + 1)); } catch (error) { /* ignored */ }
    });
    var want = {}, name;
    for (name in DEFAULT_CHOICES) want[name] = Object.prototype.hasOwnProperty.call(asked, name) ? asked[name] : DEFAULT_CHOICES[name];
    var depth = document.getElementById("arch-depth"), arrows = document.getElementById("arch-edges"), tiers = document.getElementById("arch-tier");
    var testsNow = want.tests === "shown" ? false : want.tests === "hidden" ? true : hideTests;
    if (testSwitch.disabled) testsNow = hideTests;
    var arch = false, tests = testsNow !== hideTests;
    if (want.depth !== archDepth && hasOption(depth, want.depth)) { depth.value = archDepth = want.depth; arch = true; }
    if (want.arrows !== arrows.value && hasOption(arrows, want.arrows)) { arrows.value = want.arrows; arch = true; }
    if (want.tiers !== tiers.value && hasOption(tiers, want.tiers)) { tiers.value = want.tiers; arch = true; }
    choice.filter = want.filter;
    var colour = want.colour === "language" ? "language" : want.colour === "changes" && DIFF ? "changes" : want.colour === "area" ? "area" : colourBy;
    if (tests) { hideTests = testsNow; testSwitch.checked = hideTests; }
    if (!redraw) { colourBy = colour; choiceSuffix = choiceQuery() ? "?" + choiceQuery() : ""; return; }
    var relinked = countLinks(Number(tiers.value));
    if (tests) testsChanged();
    else if (arch) drawArchitecture();
    if (relinked && !tests) dropMap();
    if (colour !== colourBy) {
      setColouring(colour);
      var select = document.getElementById("colour-by");
      if (select) select.value = colourBy;
    }
    choiceSuffix = choiceQuery() ? "?" + choiceQuery() : "";
  }
  // A link within the page is followed with the current choices.
  document.addEventListener("click", function (event) {
    var link = event.target.closest && event.target.closest("a[href^='#/']");
    if (!link) return;
    var href = link.getAttribute("href"), ask = href.indexOf("?");
    link.setAttribute("href", (ask < 0 ? href : href.slice(0, ask)) + choiceSuffix);
  }, true);
  setupArchitecture();
  (function () {
    var whole = location.hash || "", ask = whole.indexOf("?");
    if (ask >= 0) applyChoices(whole.slice(ask + 1), false);
    countLinks(archFilter().tiers);
  })();
  document.body.setAttribute("data-tests", hideTests ? "hidden" : "shown");
  renderSummary();
  setColouring(colourBy);
  drawArchitecture();
  marks.architecture = performance.now();
  window.addEventListener("hashchange", route);
  route();
  // Time from navigation start to the first complete view (read by the tests and the benchmark).
  requestAnimationFrame(function () {
    marks.firstRender = performance.now();
    window.tessaronReport = { firstRenderMs: marks.firstRender, marks: marks };
    document.body.setAttribute("data-ready", "1");
  });
})();
