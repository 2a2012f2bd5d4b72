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
  var colourBy = "language";
  var areaRank = null;  // area -> its place among the areas by members, largest first
  function rankedAreas() {
    if (areaRank) return areaRank;
    var areas = D.areas || [], members = new Float64Array(areas.length), order = [];
    var area = C.area || [];
    for (var c = 0; c < nCom; c++) if (area[c] >= 0) members[area[c]] += communitySize(c);
    for (var a = 0; a < areas.length; a++) order.push(a);
    order.sort(function (x, y) { return members[y] - members[x] || (areas[x] < areas[y] ? -1 : areas[x] > areas[y] ? 1 : 0); });
    areaRank = { order: order, place: new Int32Array(areas.length), members: members };
    order.forEach(function (a, k) { areaRank.place[a] = k; });
    return areaRank;
  }
  function areaColour(a) {
    if (a === undefined || a < 0) return OTHER_AREAS;
    var place = rankedAreas().place[a];
    return place < AREA_COLOURS.length ? AREA_COLOURS[place] : OTHER_AREAS;
  }
  function communityColour(c) { return colourBy === "area" ? areaColour((C.area || [])[c]) : languageColour(C.lang[c]); }
  function areaName(a) { return a === "." ? "(top folder)" : a + "/"; }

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
    return parent ? parent + "." + S.name[i] : S.name[i];
  }
  function symbolLink(i) {
    if (i < 0) return '<span class="muted">(unknown)</span>';
    return '<a class="symbol" href="#/s/' + i + '" title="' + h(D.kinds[S.kind[i]] + " in " + F.path[S.file[i]]) + '">' +
      h(symbolTitle(i)) + "</a>";
  }
  function fileLink(f, line) {
    if (f < 0) return "";
    return '<a href="#/f/' + f + '">' + h(F.path[f]) + "</a>" + (line ? '<span class="muted">:' + line + "</span>" : "");
  }
  function communityLink(c) {
    if (c < 0) return '<span class="muted">none</span>';
    return '<a href="#/c/' + c + '">' + dot(languageColour(C.lang[c])) + h(C.label[c]) + "</a>";
  }
  function processLink(p) { return '<a href="#/p/' + p + '">' + h(P.id[p]) + "</a>"; }
  function tier(kind) {
    var t = D.edgeKinds[kind][0];
    return '<span class="tier tier-' + h(t) + '">' + h(t) + "</span>";
  }
  function card(value, label, id) {
    return '<div class="card"' + (id ? ' id="' + id + '"' : "") + "><b>" + h(value) + "</b><span>" + h(label) + "</span></div>";
  }
  function table(headers, rows, numeric) {
    var out = ["<table><thead><tr>"];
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
  function more(shown, total) {
    return shown < total ? '<p class="note">' + fmt(total - shown) + " more not shown.</p>" : "";
  }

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
        var links = D.links, per = [];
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

  // ---- the overview map

  var map = null;  // { graph, renderer, hovered }
  var mapPanel = document.getElementById("map-panel");
  var mapInfo = document.getElementById("map-info");
  var LINKS_PER_COMMUNITY = 4, MAX_MAP_NODES = 2500, MAX_ALONE = 300;

  function buildMap() {
    var graph = new graphology.Graph({ type: "undirected" });
    var k, c, degree = new Int32Array(nCom);
    for (k = 0; k < D.links.length; k += 3) { degree[D.links[k]]++; degree[D.links[k + 1]]++; }
    // In a large repository, communities that call no other community are
    // listed, not drawn: on the map they would only form a ring around the
    // rest. Beyond MAX_MAP_NODES only the largest are drawn.
    var order = [], alone = 0;
    var dropAlone = nCom > MAX_ALONE;
    for (c = 0; c < nCom; c++) { if (degree[c] > 0 || !dropAlone) order.push(c); else alone++; }
    order.sort(function (a, b) { return communitySize(b) - communitySize(a) || a - b; });
    var left = Math.max(0, order.length - MAX_MAP_NODES);
    if (left) order.length = MAX_MAP_NODES;
    var drawn = new Uint8Array(nCom);
    order.forEach(function (cc) { drawn[cc] = 1; });
    // The backbone of the links: each community keeps its strongest few, so
    // that the layout shows groups instead of one ball of weak links.
    var perNode = [], keep = new Uint8Array(D.links.length / 3), links = [];
    for (c = 0; c < nCom; c++) perNode.push(null);
    for (k = 0; k < D.links.length; k += 3) {
      if (!drawn[D.links[k]] || !drawn[D.links[k + 1]]) continue;
      (perNode[D.links[k]] = perNode[D.links[k]] || []).push(k);
      (perNode[D.links[k + 1]] = perNode[D.links[k + 1]] || []).push(k);
    }
    perNode.forEach(function (list) {
      if (!list) return;
      list.sort(function (a, b) { return D.links[b + 2] - D.links[a + 2] || a - b; });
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
        color: communityColour(cc), label: C.label[cc]
      });
    });
    links.forEach(function (k) {
      var count = D.links[k + 2];
      graph.addEdge(String(D.links[k]), String(D.links[k + 1]), {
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
      (left || alone ? '<a href="#/communities">All communities</a>' : "");
    document.getElementById("map-note").innerHTML = note;
    renderer.on("clickNode", function (event) { location.hash = "#/c/" + event.node; });
    renderer.on("enterNode", function (event) {
      state.hovered = event.node;
      var cc = Number(event.node);
      var area = (C.area || [])[cc];
      mapInfo.innerHTML = "<b>" + h(C.label[cc]) + "</b> · " + fmt(communitySize(cc)) + " members · " +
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
  var mini = null;

  function showMap(visible) {
    summary.hidden = !visible;
    mapPanel.hidden = !visible || nCom === 0;
    if (visible && nCom > 0) {
      if (!map) {
        map = { pending: true };
        // Drawn after the first paint, so the summary shows at once.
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

  function renderSummary() {
    var m = D.meta, st = D.stats;
    var langs = Object.keys(st.languages).map(function (name) { return [name, st.languages[name]]; });
    langs.sort(function (a, b) { return b[1] - a[1] || (a[0] < b[0] ? -1 : 1); });
    var totalFiles = langs.reduce(function (sum, l) { return sum + l[1]; }, 0) || 1;
    function colourOf(name) { var i = D.languages.indexOf(name); return languageColour(i); }
    summary.innerHTML = "<h1>" + h(m.repo || "Repository") + "</h1>" +
      '<div class="muted">' + h(m.path) + (m.commit ? " · commit " + h(m.commit) : "") +
      (m.at ? " · analysed " + h(m.at.slice(0, 19).replace("T", " ")) + " UTC" : "") +
      (m.version ? " · Tessaron " + h(m.version) : "") + "</div>" +
      '<div class="cards">' + card(fmt(st.files), "files") + card(fmt(st.symbols), "symbols") + card(fmt(st.calls), "calls") +
      card(fmt(st.imports), "imports") + card(fmt(st.communities), "communities", "stat-communities") +
      card(fmt(st.processes), "processes", "stat-processes") + "</div>" +
      '<div class="langbar">' + langs.map(function (l) {
        return '<span title="' + h(l[0] + ": " + l[1] + " files") + '" style="flex:' + l[1] / totalFiles + ";background:" + colourOf(l[0]) + '"></span>';
      }).join("") + "</div>" +
      '<div class="legend">' + langs.map(function (l) { return "<span>" + dot(colourOf(l[0])) + h(l[0]) + ' <span class="muted">' + fmt(l[1]) + " files</span></span>"; }).join("") + "</div>" +
      (nCom ? '<h2>Communities <span class="muted">size = members, links = calls between them, colour = ' +
        '<select id="colour-by" aria-label="Colour the communities by"><option value="language">primary language</option>' +
        '<option value="area">folder</option></select>; click one to open it</span></h2>' :
        '<p class="note">No communities: the call graph is too small to cluster.</p>');
  }

  // Recolours the drawn map and shows which colour stands for which folder.
  function setColouring(mode) {
    colourBy = mode === "area" ? "area" : "language";
    document.body.setAttribute("data-colour", colourBy);
    var legend = document.getElementById("map-legend");
    if (legend) {
      if (colourBy === "area") {
        var ranked = rankedAreas(), shown = ranked.order.slice(0, AREA_COLOURS.length);
        legend.innerHTML = shown.map(function (a) {
          return "<span>" + dot(areaColour(a)) + h(areaName(D.areas[a])) + ' <span class="muted">' + fmt(ranked.members[a]) + " members</span></span>";
        }).join("") + (ranked.order.length > shown.length ? "<span>" + dot(OTHER_AREAS) + "other folders</span>" : "");
      } else legend.innerHTML = "";
    }
    if (map && map.graph) {
      map.graph.forEachNode(function (node) { map.graph.setNodeAttribute(node, "color", communityColour(Number(node))); });
      if (map.renderer) map.renderer.refresh();
    }
  }

  function communityRows(list) {
    return list.map(function (c) {
      return [communityLink(c), fmt(communitySize(c)), C.cohesion[c].toFixed(3), h(languageName(C.lang[c])), fmt(C.inside[c]),
        '<span class="muted">' + h(C.id[c]) + "</span>"];
    });
  }
  var COMMUNITY_HEADERS = ["Community", "Members", "Cohesion", "Language", "Calls inside", "Id"];
  var COMMUNITY_NUMERIC = [false, true, true, false, true, false];

  function processRows(list) {
    return list.map(function (p) {
      var steps = P.steps[p];
      return [processLink(p), symbolLink(steps[0]), symbolLink(steps[steps.length - 1]), fmt(steps.length),
        P.cross[p] ? "cross-community" : "intra-community", P.confidence[p].toFixed(4)];
    });
  }
  var PROCESS_HEADERS = ["Process", "Entry", "Terminal", "Steps", "Type", "Confidence"];
  var PROCESS_NUMERIC = [false, false, false, true, false, true];

  var sizeOrder = null;
  function bySize() {
    if (sizeOrder) return sizeOrder.slice();
    var list = [];
    for (var c = 0; c < nCom; c++) list.push(c);
    sizeOrder = list.sort(function (a, b) { return communitySize(b) - communitySize(a) || a - b; });
    return sizeOrder.slice();
  }

  function overview() {
    var top = bySize().slice(0, 25), procs = [];
    for (var p = 0; p < Math.min(P.id.length, 25); p++) procs.push(p);
    return '<div class="cols"><div><h2>Largest communities</h2>' + table(COMMUNITY_HEADERS, communityRows(top), COMMUNITY_NUMERIC) +
      (nCom > top.length ? '<p><a href="#/communities">All ' + fmt(nCom) + " communities</a></p>" : "") + "</div>" +
      "<div><h2>Execution flows</h2>" + (procs.length ? table(PROCESS_HEADERS, processRows(procs), PROCESS_NUMERIC) : '<p class="note">None found.</p>') +
      (P.id.length > procs.length ? '<p><a href="#/processes">All ' + fmt(P.id.length) + " processes</a></p>" : "") + "</div></div>";
  }

  var MAX_ROWS = 1000;
  function communityTable(list) {
    return table(COMMUNITY_HEADERS, communityRows(list.slice(0, MAX_ROWS)), COMMUNITY_NUMERIC) +
      (list.length > MAX_ROWS ? '<p class="note">' + fmt(list.length - MAX_ROWS) + " more; filter to narrow the list.</p>" : "");
  }
  function communitiesPage() {
    setTimeout(function () {
      var input = document.getElementById("community-filter"), body = document.getElementById("community-table"), timer = 0;
      if (!input) return;
      input.addEventListener("input", function () {
        clearTimeout(timer);
        timer = setTimeout(function () {
          var q = input.value.toLowerCase();
          body.innerHTML = communityTable(bySize().filter(function (c) {
            return !q || C.label[c].toLowerCase().indexOf(q) >= 0 || languageName(C.lang[c]).toLowerCase() === q;
          }));
        }, 80);
      });
    });
    return "<h1>Communities</h1><p>" + fmt(nCom) + ' groups of symbols that call each other more than the rest, largest first. <input id="community-filter" class="filter" type="search" placeholder="Filter by label or language"></p>' +
      '<div id="community-table">' + communityTable(bySize()) + "</div>";
  }

  function processesPage() {
    var list = [];
    for (var p = 0; p < P.id.length; p++) list.push(p);
    return "<h1>Execution flows</h1><p>" + fmt(list.length) + " paths of calls from likely entry points, most confident first.</p>" +
      table(PROCESS_HEADERS, processRows(list), PROCESS_NUMERIC);
  }

  function callRows(edges, other, limit) {
    var rows = [];
    for (var k = 0; k < edges.length && k < limit; k++) {
      var e = edges[k], kind = calls[4 * e + 2], ek = D.edgeKinds[kind];
      rows.push([symbolLink(calls[4 * e + other]), tier(kind), h(ek[1]), ek[2].toFixed(2), fileLink(S.file[calls[4 * e]], calls[4 * e + 3])]);
    }
    return rows;
  }
  var CALL_HEADERS_IN = ["Caller", "Tier", "Reason", "Confidence", "Call site"];
  var CALL_HEADERS_OUT = ["Callee", "Tier", "Reason", "Confidence", "Call site"];
  var CALL_NUMERIC = [false, false, false, true, false];

  function symbolPage(i) {
    if (!(i >= 0 && i < nSym)) return notFound();
    var incoming = index("in").of(i), outgoing = index("out").of(i);
    var procs = index("processesOf").get(i) || [];
    var limit = 500;
    return '<h1 id="symbol-name">' + h(symbolTitle(i)) + "</h1>" +
      '<div class="muted">' + h(D.kinds[S.kind[i]]) + (S.parent[i] >= 0 ? " in " + h(D.parents[S.parent[i]]) : "") +
      (F.lang[S.file[i]] >= 0 ? " · " + h(languageName(F.lang[S.file[i]])) : "") + "</div>" +
      "<p>" + fileLink(S.file[i], S.line[i]) + " · community " + communityLink(S.community[i]) + "</p>" +
      '<div class="cols"><div><h2>Callers (' + fmt(incoming.length) + ")</h2>" +
      '<div id="callers">' + (incoming.length ? table(CALL_HEADERS_IN, callRows(incoming, 0, limit), CALL_NUMERIC) : '<p class="note">No resolved callers.</p>') +
      more(Math.min(limit, incoming.length), incoming.length) + "</div></div>" +
      "<div><h2>Callees (" + fmt(outgoing.length) + ")</h2>" +
      '<div id="callees">' + (outgoing.length ? table(CALL_HEADERS_OUT, callRows(outgoing, 1, limit), CALL_NUMERIC) : '<p class="note">No resolved callees.</p>') +
      more(Math.min(limit, outgoing.length), outgoing.length) + "</div></div></div>" +
      (procs.length ? "<h2>Execution flows through it (" + procs.length + ")</h2>" + table(PROCESS_HEADERS, processRows(procs), PROCESS_NUMERIC) : "");
  }

  function filePage(f) {
    if (!(f >= 0 && f < nFile)) return notFound();
    var syms = Array.prototype.slice.call(index("byFile").of(f));
    syms.sort(function (a, b) { return S.line[a] - S.line[b] || a - b; });
    var out = index("out"), inc = index("in");
    return "<h1>" + h(F.path[f]) + "</h1>" +
      '<div class="muted">' + h(languageName(F.lang[f]) || "no language") + " · " + fmt(F.lines[f]) + " lines · " + fmt(syms.length) + " symbols</div>" +
      table(["Symbol", "Kind", "Line", "Callers", "Callees", "Community"], syms.map(function (s) {
        return [symbolLink(s), h(D.kinds[S.kind[s]]), fmt(S.line[s]), fmt(inc.start[s + 1] - inc.start[s]),
          fmt(out.start[s + 1] - out.start[s]), communityLink(S.community[s])];
      }), [false, false, true, true, true, false]);
  }

  function communityPage(c) {
    if (!(c >= 0 && c < nCom)) return notFound();
    var members = Array.prototype.slice.call(index("members").of(c));
    var out = index("out"), inc = index("in");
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
    var neighbours = index("links")[c].slice(0, 20);
    var procs = [];
    P.steps.forEach(function (steps, p) {
      if (steps.some(function (s) { return s >= 0 && S.community[s] === c; })) procs.push(p);
    });
    var limit = 500;
    setTimeout(function () { drawMembers(c, members, internal); });
    return "<h1>" + dot(languageColour(C.lang[c])) + h(C.label[c]) + "</h1>" +
      '<div class="muted">' + h(C.id[c]) + "</div>" +
      '<div class="cards">' + card(fmt(members.length), "members", "community-members") + card(C.cohesion[c].toFixed(3), "cohesion") +
      card(languageName(C.lang[c]) || "none", "primary language") + card(fmt(internal.length), "calls inside") +
      card(fmt(files.length), "files") + "</div>" +
      '<div id="members-map" class="minimap"></div>' +
      '<div class="cols"><div><h2>Members</h2>' +
      table(["Symbol", "Kind", "File", "Calls out", "Calls in"], members.map(function (s) {
        return [symbolLink(s), h(D.kinds[S.kind[s]]), fileLink(S.file[s], S.line[s]), fmt(outCount.get(s) || 0), fmt(inCount.get(s) || 0)];
      }), [false, false, false, true, true]) +
      "<h2>Files</h2>" + table(["File", "Members"], files.map(function (f) { return [fileLink(f), fmt(fileCount.get(f))]; }), [false, true]) +
      "</div><div><h2>Calls between members (" + fmt(internal.length) + ")</h2>" +
      table(["Caller", "Callee", "Tier", "Reason", "Line"], internal.slice(0, limit).map(function (e) {
        var kind = calls[4 * e + 2];
        return [symbolLink(calls[4 * e]), symbolLink(calls[4 * e + 1]), tier(kind), h(D.edgeKinds[kind][1]), fmt(calls[4 * e + 3])];
      }), [false, false, false, false, true]) + more(Math.min(limit, internal.length), internal.length) +
      "<h2>Linked communities</h2>" + (neighbours.length ? table(["Community", "Calls between"], neighbours.map(function (n) {
        return [communityLink(n[0]), fmt(n[1])];
      }), [false, true]) : '<p class="note">None.</p>') +
      (procs.length ? "<h2>Execution flows through it</h2>" + table(PROCESS_HEADERS, processRows(procs), PROCESS_NUMERIC) : "") +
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
      mini.on("clickNode", function (event) { location.hash = "#/s/" + event.node; });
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
    return "<h1>" + h(P.id[p]) + ": " + (steps.length ? h(symbolTitle(steps[0])) + " → " + h(symbolTitle(steps[steps.length - 1])) : "") + "</h1>" +
      '<div class="muted">' + (P.cross[p] ? "crosses communities" : "stays inside one community") + " · " + fmt(steps.length) +
      " steps · confidence " + P.confidence[p].toFixed(4) + "</div>" +
      '<ol class="steps">' + items.join("") + "</ol>";
  }

  function notFound() { return '<h1>Not found</h1><p><a href="#/">Back to the overview</a></p>'; }

  function route() {
    if (mini) { mini.kill(); mini = null; }
    var parts = (location.hash || "#/").slice(2).split("/");
    var what = parts[0], n = parts.length > 1 ? Number(parts[1]) : NaN;
    var html;
    showMap(what === "");
    if (what === "") html = overview();
    else if (what === "communities") html = communitiesPage();
    else if (what === "processes") html = processesPage();
    else if (what === "c") html = communityPage(n);
    else if (what === "p") html = processPage(n);
    else if (what === "s") html = symbolPage(n);
    else if (what === "f") html = filePage(n);
    else html = notFound();
    view.innerHTML = html;
    document.body.setAttribute("data-view", what || "overview");
    if (what !== "") window.scrollTo(0, 0);
  }

  // ---- search over symbols and files

  var searchBox = document.getElementById("search"), resultList = document.getElementById("results");
  var lowerNames = null, lowerPaths = null, baseNames = null, active = -1, timer = 0;
  function prepareSearch() {
    if (lowerNames) return;
    lowerNames = S.name.map(function (n) { return n.toLowerCase(); });
    lowerPaths = F.path.map(function (p) { return p.toLowerCase(); });
    baseNames = lowerPaths.map(function (p) { return p.slice(p.lastIndexOf("/") + 1); });
  }
  // Rank: exact, then prefix, then substring; shorter names first, then position.
  function search(query) {
    prepareSearch();
    var q = query.trim().toLowerCase(), hits = [];
    if (!q) return hits;
    var i, at;
    for (i = 0; i < nSym; i++) {
      at = lowerNames[i].indexOf(q);
      if (at < 0) continue;
      hits.push([lowerNames[i] === q ? (S.name[i] === query.trim() ? 0 : 1) : at === 0 ? 2 : 3, lowerNames[i].length, 0, i]);
    }
    for (i = 0; i < nFile; i++) {
      at = lowerPaths[i].indexOf(q);
      if (at < 0) continue;
      var base = baseNames[i];
      hits.push([base === q ? 1 : base.indexOf(q) === 0 ? 2 : 4, lowerPaths[i].length, 1, i]);
    }
    hits.sort(function (a, b) { return a[0] - b[0] || a[1] - b[1] || a[2] - b[2] || a[3] - b[3]; });
    return hits.slice(0, 40);
  }
  function showResults() {
    var hits = search(searchBox.value);
    active = hits.length ? 0 : -1;
    if (!searchBox.value.trim()) { resultList.hidden = true; return; }
    resultList.innerHTML = hits.length ? hits.map(function (hit, k) {
      var i = hit[3];
      if (hit[2] === 1) return '<li><a class="result' + (k === 0 ? " active" : "") + '" data-kind="file" href="#/f/' + i + '">' + h(F.path[i]) +
        ' <small>file · ' + h(languageName(F.lang[i]) || "no language") + "</small></a></li>";
      return '<li><a class="result' + (k === 0 ? " active" : "") + '" data-kind="symbol" href="#/s/' + i + '">' + h(symbolTitle(i)) +
        " <small>" + h(D.kinds[S.kind[i]]) + " · " + h(F.path[S.file[i]]) + ":" + S.line[i] + "</small></a></li>";
    }).join("") : '<li class="none">Nothing matches.</li>';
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
  renderSummary();
  (function () {
    var select = document.getElementById("colour-by");
    if (!select) return;
    select.addEventListener("change", function () { setColouring(select.value); });
    setColouring(select.value);
  })();
  window.addEventListener("hashchange", route);
  route();
  // Time from navigation start to the first complete view (read by the tests and the benchmark).
  requestAnimationFrame(function () {
    marks.firstRender = performance.now();
    window.tessaronReport = { firstRenderMs: marks.firstRender, marks: marks };
    document.body.setAttribute("data-ready", "1");
  });
})();
