#!/usr/bin/python3
"""network-checker-explain.html in a real browser (headless Chromium through its WebDriver):
opened from disk, given every example report dropped, chosen and pasted, it must show and save
what `network-checker-explain --json` prints for the same input, byte for byte; hostile reports
must stay text, nothing may be fetched, and the page must answer. Prints its figures (load time,
a 4 MiB report, 1,000 reports beside the command's time).

  browser_test.py --page HTML --explain BINARY --reports DIR [--reports DIR...]
                  [--screenshots DIR]

Exit status 77 (a skip) when Chromium, its driver or python3-selenium is missing.
"""

import argparse
import base64
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

CHROMIUM = ["/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"]
DRIVER = "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    print("SKIPPED: python3-selenium is not installed (scripts/install-deps.sh installs it)")
    sys.exit(77)

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


class Page:
    def __init__(self, page, downloads):
        options = webdriver.ChromeOptions()
        options.binary_location = next(c for c in CHROMIUM if os.path.exists(c))
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1280,900", "--hide-scrollbars", "--force-device-scale-factor=1",
                  "--lang=en-US"):
            options.add_argument(a)
        options.add_experimental_option("prefs", {
            "download.default_directory": downloads, "download.prompt_for_download": False})
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.downloads = downloads
        self.d = webdriver.Chrome(service=Service(DRIVER), options=options)
        self.d.set_script_timeout(120)
        self.d.execute_cdp_cmd("Page.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
        self.url = "file://" + os.path.abspath(page)

    def open(self):
        started = time.monotonic()
        self.d.get(self.url)
        self.wait_status("Ready")
        loaded = time.monotonic() - started
        # Any alert from a report would call this, besides raising a dialog.
        self.d.execute_script(
            "window.alert = window.confirm = window.prompt = (m) => {"
            " document.documentElement.dataset.alerted = String(m); };")
        return loaded

    def status(self):
        return self.d.find_element(By.ID, "status").text

    def wait_status(self, prefix, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            s = self.status()
            if s.startswith(prefix):
                return s
            if s.startswith("The explainer could not start"):
                break
            time.sleep(0.02)
        raise RuntimeError(f"status never began with {prefix!r}: {self.status()!r}")

    def clear_status(self):
        self.d.execute_script("document.getElementById('status').textContent = '';")

    def drop(self, files):
        """A drop of (name, bytes) files on the page, as a file manager's drag would make one.
        Returns the milliseconds from the drop to the status saying it was explained."""
        self.clear_status()
        payload = [[n, base64.b64encode(b).decode()] for n, b in files]
        return self.d.execute_async_script("""
            const [files, done] = arguments;
            const t = new DataTransfer();
            for (const [name, b64] of files) {
              const raw = atob(b64), bytes = new Uint8Array(raw.length);
              for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
              t.items.add(new File([bytes], name));
            }
            const status = document.getElementById('status');
            const started = performance.now();
            new MutationObserver((_, o) => {
              if (status.textContent.startsWith('Explained')) {
                o.disconnect(); done(performance.now() - started);
              }
            }).observe(status, {childList: true, characterData: true, subtree: true});
            document.getElementById('drop').dispatchEvent(
              new DragEvent('drop', {dataTransfer: t, bubbles: true, cancelable: true}));
        """, payload)

    def choose(self, paths):
        self.clear_status()
        self.d.find_element(By.ID, "files").send_keys("\n".join(paths))
        return self.wait_status("Explained")

    def paste(self, text):
        self.clear_status()
        box = self.d.find_element(By.ID, "paste")
        self.d.execute_script("arguments[0].value = arguments[1];", box, text)
        self.d.find_element(By.ID, "explain-paste").click()
        return self.wait_status("Explained")

    def saved(self, button_id):
        """Clicks a save button and returns the bytes of the file it saved."""
        for f in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, f))
        self.d.find_element(By.ID, button_id).click()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            done = [f for f in os.listdir(self.downloads) if not f.endswith(".crdownload")]
            if done:
                time.sleep(0.05)
                with open(os.path.join(self.downloads, done[0]), "rb") as f:
                    return f.read()
            time.sleep(0.02)
        raise RuntimeError(f"{button_id} saved nothing")

    def alerted(self):
        try:
            self.d.switch_to.alert.dismiss()
            return "a dialog"
        except NoAlertPresentException:
            pass
        return self.d.execute_script("return document.documentElement.dataset.alerted || ''")

    def requests(self):
        urls = []
        for entry in self.d.get_log("performance"):
            m = json.loads(entry["message"])["message"]
            if m["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
                urls.append(m["params"].get("request", {}).get("url") or m["params"].get("url"))
        return urls


def command(explain, args, cwd, stdin=None):
    r = subprocess.run([explain, *args], cwd=cwd, input=stdin, capture_output=True)
    return r.stdout


def shown_findings(page):
    return page.d.execute_script(
        "return Array.from(document.querySelectorAll('#report .finding h4'),"
        " h => h.textContent)")


def expected_findings(doc):
    out = []
    for area in doc.get("areas", []):
        for f in area["findings"]:
            label = "" if f["severity"] == "problem" else f["severity"] + ": "
            out.append(f"{label}{f['title']} {f['id']}")
    return out


def check_shown(page, json_bytes, what):
    """What the page shows of one report is what its JSON says."""
    doc = json.loads(json_bytes)["files"][0]
    verdict = page.d.find_element(By.CSS_SELECTOR, "#verdict .big").text
    check(verdict == doc["verdict"].upper(), f"{what}: shows {verdict!r}, not {doc['verdict']}")
    if doc.get("main_fault"):
        main = page.d.find_element(By.ID, "main-fault").text
        check(f"({doc['main_fault']})" in main, f"{what}: main fault shown as {main!r}")
    check(shown_findings(page) == expected_findings(doc), f"{what}: the findings shown differ")


def screenshot(page, path):
    page.d.execute_script("document.getElementById('results').scrollIntoView()")
    page.d.save_screenshot(path)


def report_with(base, extra_lines, at):
    lines = base.split(b"\n")
    return b"\n".join(lines[:at] + extra_lines + lines[at:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", required=True)
    ap.add_argument("--explain", required=True)
    ap.add_argument("--reports", action="append", required=True)
    ap.add_argument("--screenshots")
    ap.add_argument("--lab-reports", help="the lab's saved console reports (lab.py --save-reports)")
    args = ap.parse_args()
    if not any(os.path.exists(c) for c in CHROMIUM) or not os.path.exists(DRIVER):
        print("SKIPPED: Chromium or its WebDriver (chromium, chromium-driver) is not installed")
        return 77
    explain = os.path.abspath(args.explain)
    work = tempfile.mkdtemp(prefix="nce-browser-")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    shots = args.screenshots or work
    os.makedirs(shots, exist_ok=True)
    page = Page(args.page, downloads)
    try:
        run(page, explain, args, work, shots)
    finally:
        page.d.quit()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("browser test: every check passed")
    return 0


def run(page, explain, args, work, shots):
    size = os.path.getsize(args.page)
    loaded = page.open()
    print(f"figure: page {size} bytes ({size / 1024:.0f} KiB), loaded and ready in "
          f"{loaded * 1000:.0f} ms", flush=True)
    csp = page.d.execute_script(
        "const m = document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]');"
        " return m ? m.content : '';")
    for part in ("default-src 'none'", "connect-src 'none'", "img-src 'none'",
                 "form-action 'none'", "require-trusted-types-for 'script'"):
        check(part in csp, f"the page's Content-Security-Policy lacks {part}: {csp!r}")

    reports = []
    for d in args.reports:
        reports += sorted(glob.glob(os.path.join(os.path.abspath(d), "*.txt")))
    check(len(reports) > 0, "no example reports found")

    # ---- every example report and every lab report, chosen, dropped and pasted ----
    def check_report(path):
        name = os.path.basename(path)
        folder = os.path.dirname(path)
        with open(path, "rb") as f:
            data = f.read()
        want = command(explain, ["--json", name], folder)
        page.choose([path])
        got = page.saved("save-json")
        check(got == want, f"{name} chosen: the saved JSON differs from the command's")
        check_shown(page, want, f"{name} chosen")
        page.drop([(name, data)])
        got = page.saved("save-json")
        check(got == want, f"{name} dropped: the saved JSON differs from the command's")
        check_shown(page, want, f"{name} dropped")
        # A paste is named "pasted text": the command reads the same bytes under that name.
        pasted_dir = os.path.join(work, "pasted")
        os.makedirs(pasted_dir, exist_ok=True)
        with open(os.path.join(pasted_dir, "pasted text"), "wb") as f:
            f.write(data)
        want_pasted = command(explain, ["--json", "pasted text"], pasted_dir)
        if data.strip():
            page.paste(data.decode("utf-8", "replace"))
            got = page.saved("save-json")
            check(got == want_pasted, f"{name} pasted: the saved JSON differs from the command's")

    for path in reports:
        check_report(path)
    print(f"checked {len(reports)} reports chosen, dropped and pasted", flush=True)
    # The reports the lab's scenarios produced, when the lab ran before (the build's lab saves
    # each run's console output there).
    lab_reports = sorted(glob.glob(os.path.join(os.path.abspath(args.lab_reports), "*.txt"))) \
        if args.lab_reports else []
    for path in lab_reports:
        check_report(path)
    if args.lab_reports and not lab_reports:
        print(f"SKIPPED: the lab's reports: none in {args.lab_reports} (the lab did not run)",
              flush=True)
    else:
        print(f"checked {len(lab_reports)} lab reports chosen, dropped and pasted", flush=True)

    # A paste from a mail reply: quoted, CRLF line ends (the box keeps LF), as the command
    # takes it from a file with the CRLF still there.
    captive_path = next(p for p in reports if p.endswith("/captive-portal.txt"))
    with open(captive_path, "rb") as f:
        captive = f.read()
    quoted = b"".join(b"> " + line + b"\r\n" for line in captive.split(b"\n"))
    with open(os.path.join(work, "pasted", "pasted text"), "wb") as f:
        f.write(quoted)
    page.paste(quoted.decode())
    got = page.saved("save-json")
    check(got == command(explain, ["--json", "pasted text"], os.path.join(work, "pasted")),
          "a quoted CRLF paste: the saved JSON differs from the command's on the same bytes")
    check(b'"main_fault":"captive_portal"' in got, "a quoted CRLF paste: not a captive portal")

    # ---- screenshots: a healthy report, a captive portal ----
    healthy_path = next(p for p in reports if p.endswith("/open-internet-eur.txt"))
    for path, shot in ((healthy_path, "explainer-page-healthy.png"),
                       (captive_path, "explainer-page-captive-portal.png")):
        page.choose([path])
        screenshot(page, os.path.join(shots, shot))

    # A click on a finding marks its lines in the report and scrolls them into view.
    page.choose([captive_path])
    page.d.find_element(By.CSS_SELECTOR, "#report .finding.s-problem h4").click()
    marked = page.d.execute_script(
        "return Array.from(document.querySelectorAll('#report .source .current'), r => r.id)")
    doc = json.loads(command(explain, ["--json", "captive-portal.txt"],
                             os.path.dirname(captive_path)))["files"][0]
    lines = next(f["lines"] for a in doc["areas"] for f in a["findings"]
                 if f["id"] == "captive_portal")
    check(marked == [f"L{n}" for n in lines], f"a click on the finding marked {marked}")
    in_view = page.d.execute_script(
        "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
        " return r.top >= 0 && r.bottom <= window.innerHeight;", f"L{lines[0]}")
    check(in_view, "the finding's first line is not scrolled into view")

    # ---- several reports: the table, sorted, a row opening its report ----
    all_files = [(os.path.basename(p), open(p, "rb").read()) for p in reports]
    page.drop(all_files)
    got = page.saved("save-all")
    want = command(explain, ["--summary", "--json", *[n for n, _ in all_files]],
                   os.path.dirname(reports[0])) if len(args.reports) == 1 else None
    if want is not None:
        check(got == want, "several reports: the saved JSON differs from --summary --json")
    rows = page.d.find_elements(By.CSS_SELECTOR, "#rows tr")
    check(len(rows) == len(all_files), f"the table has {len(rows)} rows for {len(all_files)}")
    verdict_head = page.d.find_element(By.CSS_SELECTOR, "#table th[data-key=verdict]")
    verdict_head.find_element(By.TAG_NAME, "button").click()
    verdicts = [r.find_elements(By.TAG_NAME, "td")[2].text.lower()
                for r in page.d.find_elements(By.CSS_SELECTOR, "#rows tr")]
    check(verdicts == sorted(verdicts), f"sorting by verdict gives {verdicts}")
    check(verdict_head.get_attribute("aria-sort") == "ascending", "no aria-sort on the column")
    # The picture: the example reports proper, sorted by main fault.
    page.drop([f for f in all_files if b"BEGIN" in f[1]])
    page.d.find_element(By.CSS_SELECTOR, "#table th[data-key=fault] button").click()
    screenshot(page, os.path.join(shots, "explainer-page-many-reports.png"))
    # By keyboard alone: Tab to the first report's button in the table, Enter opens it.
    page.d.find_element(By.CSS_SELECTOR, "#table th[data-key=fault] button").send_keys(Keys.TAB)
    active = page.d.switch_to.active_element
    check(active.get_attribute("class") == "open", "Tab after the headings is not a report")
    opened = active.text
    active.send_keys(Keys.ENTER)
    title = page.d.find_element(By.ID, "report-title").text
    check(title == opened and not page.d.find_element(By.ID, "summary").is_displayed(),
          f"Enter on {opened!r} opened {title!r}")
    page.d.find_element(By.ID, "back").click()
    check(page.d.find_element(By.ID, "summary").is_displayed(), "Back does not show the table")

    # ---- narrow windows and 200 % zoom (half the CSS pixels): nothing wider than the window
    for width in (640, 360):
        page.d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": 800, "deviceScaleFactor": 2, "mobile": False})
        page.choose([captive_path])
        wide = page.d.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        check(wide <= 0, f"at {width} CSS pixels the page is {wide} px wider than the window")
    page.d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    # Printed: no controls, the findings and the whole report.
    page.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    hidden = page.d.execute_script(
        "return [getComputedStyle(document.getElementById('input')).display,"
        " getComputedStyle(document.getElementById('save-json')).display,"
        " getComputedStyle(document.querySelector('.source')).overflow]")
    check(hidden == ["none", "none", "visible"], f"printed: input, buttons, report are {hidden}")
    page.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})

    # ---- hostile reports: text only, escaped as the command escapes it ----
    hostile_lines = [
        b"    0.005   <img src=x onerror=alert(1)>",
        b"    0.005   <script>alert(2)</script>",
        b"javascript:alert(3)",
        b"    0.005   http://www.google.com/blank.html: error: \"<a href=javascript:alert(4)>x</a>\"",
        b"    0.005   bidi \xe2\x80\xae gnp.exe \xe2\x80\xac and controls \x1b[2J \x07 \x00 \x08",
        b"<style>body{display:none}</style><iframe src=\"http://198.51.100.1/\"></iframe>",
    ]
    hostile = report_with(captive, hostile_lines, 12)
    hostile_name = "<img src=x onerror=alert(5)>\u202e.log"
    page.drop([(hostile_name, hostile)])
    saved = page.saved("save-json")
    # The same bytes under the same name on disk, for the command.
    with open(os.path.join(work, hostile_name), "wb") as f:
        f.write(hostile)
    check(saved == command(explain, ["--json", hostile_name], work),
          "a hostile report: the page's JSON differs from the command's")
    injected = page.d.execute_script(
        "return document.querySelectorAll('img, iframe, style, link, object, embed,"
        " a[href]:not(.skip), script:not(#module)').length")
    check(injected == 2, f"{injected - 2} elements came in from a hostile report")  # style, script
    shown = page.d.find_element(By.ID, "report").text
    for text in ("<img src=x onerror=alert(1)>", "\\xe2\\x80\\xae", "\\x1b[2J", "\\x07",
                 "javascript:alert(3)"):
        check(text in shown, f"a hostile line is not shown as text: {text!r}")
    check("\u202e" not in shown and "\x1b" not in shown, "a raw BiDi or control character shown")
    check(page.d.find_element(By.ID, "report-title").text ==
          "<img src=x onerror=alert(5)>\\xe2\\x80\\xae.log",
          "the hostile file name is not shown as text, escaped as the command shows it")
    page.choose([captive_path])
    check(page.alerted() == "", f"a hostile report ran script: {page.alerted()!r}")

    # ---- a 4 MiB report (and a bit more: the command reads 4 MiB and says it stopped)
    filler = b"".join(b"    0.006   Answers: eur padding %06d\n" % i for i in range(120000))
    big = report_with(captive, [filler], 16)
    ms = page.drop([("big.log", big)])
    print(f"figure: a {len(big) / 1048576:.2f} MiB report explained in the browser in "
          f"{ms:.0f} ms (drop to verdict shown)", flush=True)
    with open(os.path.join(work, "big.log"), "wb") as f:
        f.write(big)
    began = time.monotonic()
    want = command(explain, ["--json", "big.log"], work)
    print(f"figure: the command on it: {(time.monotonic() - began) * 1000:.0f} ms", flush=True)
    check(page.saved("save-json") == want, "a 4 MiB report: the page's JSON differs")

    # ---- 1,000 reports and one more: the cap said, the rest explained as the command does
    many_dir = os.path.join(work, "many")
    os.makedirs(many_dir)
    bodies = [d for _, d in all_files if b"BEGIN" in d]
    many = []
    for i in range(1001):
        name = "lumivane-network-checker-%02d%02d-%02d%02d%02dZ.log" % (
            1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60)
        many.append((name, bodies[i % len(bodies)]))
        with open(os.path.join(many_dir, name), "wb") as f:
            f.write(many[-1][1])
    ms = page.drop(many)
    said = page.status()
    check("1001 files were given: only the first 1000" in said, f"the cap is not said: {said!r}")
    rows = page.d.find_elements(By.CSS_SELECTOR, "#rows tr")
    check(len(rows) == 1000, f"{len(rows)} rows for 1,000 reports")
    began = time.monotonic()
    want = command(explain, ["--summary", "--json", *[n for n, _ in many[:1000]]], many_dir)
    command_ms = (time.monotonic() - began) * 1000
    print(f"figure: 1,000 reports in the browser in {ms:.0f} ms; the command "
          f"(--summary --json) in {command_ms:.0f} ms", flush=True)
    check(page.saved("save-all") == want, "1,000 reports: the page's JSON differs")
    check(page.alerted() == "", "something raised a dialog")

    # ---- nothing fetched: the page itself, then only its own data and blob URLs
    own = page.url
    fetched = [u for u in page.requests()
               if u and u != own and not u.startswith(("data:", "blob:"))]
    check(fetched == [], f"the page fetched {fetched[:5]}")
    errors = [e["message"] for e in page.d.get_log("browser") if e["level"] == "SEVERE"]
    check(errors == [], f"the browser logged errors: {errors[:3]}")


if __name__ == "__main__":
    sys.exit(main())
