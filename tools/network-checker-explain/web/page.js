
"use strict";
// The page around the explainer. Judging is the WebAssembly module's (the command's own C++):
// it returns JSON, and every text from a report reaches the page through textContent only.
(() => {
  const $ = (id) => document.getElementById(id);
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  let x = null; // the module's exports
  let areaTitles = {};
  let maxBytes = 4 * 1024 * 1024;
  let maxFiles = 1000;
  let reports = []; // {name, json, read}: read() gives the file's bytes again
  let summary = null; // the parsed nce_summary document
  let sortKey = null;
  let sortDown = false;

  // An element with text content (never markup) and plain attributes.
  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "text") e.textContent = v;
      else if (k === "class") e.className = v;
      else e.setAttribute(k, v);
    }
    for (const c of children) {
      if (c !== null && c !== undefined) e.append(c);
    }
    return e;
  }

  function status(text, error) {
    const s = $("status");
    s.textContent = text;
    s.classList.toggle("error", !!error);
  }

  function cls(verdict) {
    return "v-" + String(verdict).replace(/[^a-z]+/g, "-");
  }

  function pill(verdict) {
    return el("span", { class: "pill " + cls(verdict), text: verdict });
  }

  // ---- the module ----
  function result(ptr) {
    return decoder.decode(new Uint8Array(x.memory.buffer, ptr, x.nce_result_size()));
  }

  async function load() {
    const text = $("module").textContent.trim();
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    // The C library asks for an environment and may write to a descriptor: there is neither.
    const none = () => 8; // EBADF
    const imports = {
      wasi_snapshot_preview1: {
        environ_get: () => 0,
        environ_sizes_get: (count, size) => {
          const v = new DataView(x.memory.buffer);
          v.setUint32(count, 0, true);
          v.setUint32(size, 0, true);
          return 0;
        },
        fd_close: none,
        fd_seek: none,
        fd_write: none,
        proc_exit: (code) => {
          throw new Error("the explainer stopped (" + code + ")");
        },
      },
    };
    const { instance } = await WebAssembly.instantiate(bytes, imports);
    x = instance.exports;
    x._initialize();
    areaTitles = JSON.parse(result(x.nce_areas()));
    maxBytes = Number(x.nce_max_input_bytes());
    maxFiles = Number(x.nce_max_files());
    $("max-files").textContent = String(maxFiles);
  }

  // Explains one file's bytes: the command's --json document for it.
  function explainBytes(name, bytes) {
    const n = encoder.encode(name);
    const at = x.nce_buffer(n.length + bytes.length);
    const memory = new Uint8Array(x.memory.buffer);
    memory.set(n, at);
    memory.set(bytes, at + n.length);
    return result(x.nce_explain(n.length, 0));
  }

  // The report's lines, numbered as the explanation numbers them, escaped by the module.
  function reportLines(bytes) {
    const at = x.nce_buffer(bytes.length);
    new Uint8Array(x.memory.buffer).set(bytes, at);
    return JSON.parse(result(x.nce_lines()));
  }

  // As the command: one byte past the bound tells it the report was cut there.
  async function readFile(f) {
    return new Uint8Array(await f.slice(0, maxBytes + 1).arrayBuffer());
  }

  // ---- input ----
  async function explainFiles(list, how) {
    if (!x) return;
    const files = Array.from(list);
    if (files.length === 0) return;
    const started = performance.now();
    const taken = files.slice(0, maxFiles);
    status("Explaining " + taken.length + " file" + (taken.length === 1 ? "" : "s") + "\u2026");
    x.nce_reset();
    reports = [];
    // Read a batch at once (each read is a round trip through the browser), explain in order.
    for (let i = 0; i < taken.length; i += 64) {
      const batch = taken.slice(i, i + 64);
      const all = await Promise.all(batch.map(readFile));
      batch.forEach((f, k) => {
        reports.push({ name: f.name, json: explainBytes(f.name, all[k]), read: () => readFile(f) });
      });
    }
    let said = "Explained " + taken.length + " file" + (taken.length === 1 ? "" : "s") + " (" +
      how + ") in " + Math.round(performance.now() - started) + " ms.";
    if (files.length > taken.length) {
      said += " " + files.length + " files were given: only the first " + maxFiles +
        " are explained, the page takes at most " + maxFiles + " at a time.";
    }
    await show(said, files.length > taken.length);
  }

  function explainPaste() {
    if (!x) return;
    const text = $("paste").value;
    if (text.trim() === "") {
      status("The paste box is empty: paste a report into it first.", true);
      return;
    }
    const started = performance.now();
    x.nce_reset();
    const bytes = encoder.encode(text);
    reports = [{ name: "pasted text", json: explainBytes("pasted text", bytes),
      read: async () => bytes }];
    show("Explained the pasted text in " + Math.round(performance.now() - started) + " ms.")
      .catch((e) => status(String(e), true));
  }

  async function show(said, warn) {
    summary = JSON.parse(result(x.nce_summary())).summary;
    status(said, warn);
    if (reports.length === 1) {
      $("summary").hidden = true;
      await openReport(0);
    } else {
      $("report").hidden = true;
      sortKey = null;
      renderSummary();
      $("summary").hidden = false;
      $("results").focus();
    }
  }

  // ---- many reports ----
  function rowValue(i, key) {
    const r = summary.rows[i];
    switch (key) {
      case "file": return r.file_shown;
      case "time": return r.time || "";
      case "version": return r.version || "";
      case "verdict": return r.verdict;
      case "fault": return r.main_fault || "";
    }
    return "";
  }

  function renderSummary() {
    $("summary-title").textContent = "Reports (" + summary.rows.length + ")";
    const counts = $("counts");
    counts.replaceChildren();
    for (const c of summary.main_faults) {
      const what = c.main_fault !== null ? c.title + " (" + c.main_fault + ")"
        : "no main fault: " + c.verdict;
      counts.append(el("li", {}, el("b", { text: String(c.count) }), what));
    }
    const order = summary.rows.map((_, i) => i);
    if (sortKey) {
      order.sort((a, b) => {
        const d = rowValue(a, sortKey).localeCompare(rowValue(b, sortKey)) || a - b;
        return sortDown ? -d : d;
      });
    }
    const rows = $("rows");
    rows.replaceChildren();
    for (const i of order) {
      const r = summary.rows[i];
      const open = el("button", { type: "button", class: "open", text: r.file_shown });
      open.addEventListener("click", () => openReport(i).catch((e) => status(String(e), true)));
      rows.append(el("tr", {},
        el("th", { scope: "row" }, open),
        el("td", { text: r.time || "\u2013" }),
        el("td", { text: r.version || "\u2013" }),
        el("td", {}, pill(r.verdict)),
        el("td", { text: r.main_fault || "\u2013" })));
    }
    for (const th of document.querySelectorAll("#table th[data-key]")) {
      if (th.dataset.key === sortKey) {
        th.setAttribute("aria-sort", sortDown ? "descending" : "ascending");
      } else {
        th.removeAttribute("aria-sort");
      }
    }
  }

  // ---- one report ----
  function save(name, text) {
    const a = el("a", { download: name });
    a.href = URL.createObjectURL(new Blob([text], { type: "application/json" }));
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }

  function baseName(name) {
    const b = name.replace(/^.*[\\/]/, "").replace(/\.(log|txt)$/i, "");
    return (b.replace(/[^A-Za-z0-9._-]+/g, "_") || "report") + ".explained.json";
  }

  async function copy(text, button) {
    let done = false;
    try {
      await navigator.clipboard.writeText(text);
      done = true;
    } catch (e) {
      // file:// pages may not reach the clipboard API: copy through a selection instead.
      const t = el("textarea", { class: "offscreen", readonly: "" });
      t.value = text;
      document.body.append(t);
      t.select();
      done = document.execCommand("copy");
      t.remove();
    }
    button.textContent = done ? "Copied" : "Select and copy the text above";
    setTimeout(() => { button.textContent = "Copy"; }, 2000);
  }

  function runLine(run) {
    let s = run.version ? "network-checker " + run.version + " (" + run.date + ") report"
      : "network-checker report (its BEGIN line is missing)";
    s += run.complete ? ", complete" : ", cut short (no END line)";
    if (run.runs > 1) s += "; " + run.runs + " runs in it, the newest explained";
    if (run.log_file_failed) s += "; no log file was written";
    else if (run.log_file) s += "; log file " + run.log_file;
    return s;
  }

  async function openReport(i) {
    const rep = reports[i];
    const doc = JSON.parse(rep.json).files[0];
    const lines = reportLines(await rep.read());
    const box = $("report");
    box.replaceChildren();
    $("summary").hidden = true;
    const title = el("h2", { id: "report-title", text: doc.file_shown });
    const actions = el("div", { class: "actions" });
    const saveButton = el("button", { type: "button", id: "save-json", text: "Save JSON" });
    saveButton.addEventListener("click", () => save(baseName(rep.name), rep.json));
    actions.append(saveButton);
    if (reports.length > 1) {
      const back = el("button", { type: "button", id: "back", text: "Back to all reports" });
      back.addEventListener("click", () => {
        box.hidden = true;
        $("summary").hidden = false;
        $("results").focus();
      });
      actions.prepend(back);
    }
    box.append(title);

    // The verdict and the main fault first.
    const banner = el("div", { class: "banner " + cls(doc.verdict), id: "verdict" });
    banner.append(el("p", { class: "big", text: doc.verdict.toUpperCase() }));
    if (!doc.report) {
      banner.append(el("p", { text: doc.why }));
      box.append(banner, actions);
      box.hidden = false;
      $("results").focus();
      return;
    }
    let main = null;
    for (const a of doc.areas) {
      for (const f of a.findings) if (f.id === doc.main_fault && !main) main = f;
    }
    banner.append(el("p", { id: "main-fault" },
      main ? "Main fault: " + main.title + " (" + main.id + ")"
        : doc.verdict === "ok" ? "Every area is ok." : "No single main fault."));
    box.append(banner, el("p", { class: "run", text: runLine(doc.run) }), actions);

    // The report beside the findings, its lines numbered as the findings name them.
    const source = el("div", { class: "source", tabindex: "0", role: "region",
      "aria-label": "The report, line by line" });
    const seen = new Set();
    for (const a of doc.areas) for (const f of a.findings) for (const n of f.lines) seen.add(n);
    const rows = [];
    lines.lines.forEach((text, k) => {
      const row = el("div", { id: "L" + (k + 1) }, el("span", { text: String(k + 1) }), text);
      if (seen.has(k + 1)) row.className = "seen";
      rows.push(row);
    });
    source.append(...rows);
    const sourceWrap = el("div", { class: "source-wrap" }, el("h3", { text: "The report" }), source);
    if (lines.cut) {
      sourceWrap.append(el("p", { class: "cut", text: "Only the first " + lines.lines.length +
        " lines are shown (and explained)." }));
    }

    function mark(numbers) {
      for (const r of source.querySelectorAll(".current")) r.classList.remove("current");
      let first = null;
      for (const n of numbers) {
        const r = rows[n - 1];
        if (!r) continue;
        r.classList.add("current");
        first = first || r;
      }
      if (first) first.scrollIntoView({ block: "center" });
    }

    const findings = el("div", { class: "findings" });
    for (const a of doc.areas) {
      const section = el("section", { class: "area", "aria-label": areaTitles[a.area] || a.area });
      section.append(el("div", { class: "area-head" },
        el("h3", { text: areaTitles[a.area] || a.area }), pill(a.verdict)));
      if (a.absence) section.append(el("p", { class: "absence", text: a.absence }));
      for (const f of a.findings) {
        const item = el("article", { class: "finding s-" + f.severity.replace(/ /g, "-") });
        const label = f.severity === "problem" ? "" : f.severity + ": ";
        item.append(el("h4", {}, label + f.title + " ", el("span", { class: "id", text: f.id })));
        const dl = el("dl");
        const lineButtons = el("dd", { class: "lines" });
        for (const n of f.lines.slice(0, 12)) {
          const b = el("button", { type: "button", text: "line " + n,
            "aria-label": "Show line " + n + " in the report" });
          b.addEventListener("click", () => mark([n]));
          lineButtons.append(b);
        }
        if (f.lines.length > 1) {
          const all = el("button", { type: "button", text: "all " + f.lines.length,
            "aria-label": "Mark all " + f.lines.length + " lines in the report" });
          all.addEventListener("click", () => mark(f.lines));
          lineButtons.append(all);
        }
        dl.append(el("dt", { text: "Seen" }), lineButtons);
        if (f.details.length) {
          const ul = el("ul", { class: "details" });
          for (const d of f.details) ul.append(el("li", { text: d }));
          if (f.more_details) ul.append(el("li", { text: "and " + f.more_details + " more" }));
          dl.append(el("dd", {}, ul));
        }
        dl.append(el("dt", { text: "What it means" }), el("dd", { text: f.meaning }));
        if (f.tell) {
          const copyButton = el("button", { type: "button", text: "Copy",
            "aria-label": "Copy what to tell the customer" });
          copyButton.addEventListener("click", () => copy(f.tell, copyButton));
          dl.append(el("dt", { text: "Tell the customer" }),
            el("dd", { class: "tell" }, el("p", { text: f.tell }), copyButton));
        }
        item.append(dl);
        item.addEventListener("click", (ev) => {
          if (ev.target.closest("button")) return;
          mark(f.lines);
        });
        section.append(item);
      }
      if (a.unrecognised.length) {
        const ul = el("ul", { class: "unrecognised" });
        for (const u of a.unrecognised) {
          const b = el("button", { type: "button", text: "line " + u.line });
          b.addEventListener("click", () => mark([u.line]));
          ul.append(el("li", {}, b, " " + u.text));
        }
        if (a.more_unrecognised) {
          ul.append(el("li", { text: "and " + a.more_unrecognised + " more" }));
        }
        section.append(el("p", { class: "absence", text: "Lines the explainer does not know:" }), ul);
      }
      findings.append(section);
    }
    box.append(el("div", { class: "columns" }, findings, sourceWrap));
    box.hidden = false;
    $("results").focus();
  }

  // ---- wiring ----
  for (const th of document.querySelectorAll("#table th[data-key]")) {
    th.querySelector("button").addEventListener("click", () => {
      sortDown = sortKey === th.dataset.key ? !sortDown : false;
      sortKey = th.dataset.key;
      renderSummary();
    });
  }
  $("save-all").addEventListener("click", () => save("reports.explained.json",
    result(x.nce_summary())));
  $("files").addEventListener("change", (ev) => {
    explainFiles(ev.target.files, "chosen").catch((e) => status(String(e), true));
    ev.target.value = "";
  });
  $("explain-paste").addEventListener("click", explainPaste);
  // A drop anywhere on the page; the browser must never open the file itself.
  document.addEventListener("dragover", (ev) => {
    ev.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", (ev) => {
    if (!ev.relatedTarget) document.body.classList.remove("dragging");
  });
  document.addEventListener("drop", (ev) => {
    ev.preventDefault();
    document.body.classList.remove("dragging");
    const files = ev.dataTransfer ? ev.dataTransfer.files : [];
    if (files.length) explainFiles(files, "dropped").catch((e) => status(String(e), true));
  });

  load().then(() => status("Ready: drop, choose or paste a report."))
    .catch((e) => status("The explainer could not start: " + e, true));
})();
