import { capturePosts, scriptText, topWindow } from "./pageScript";

// The find scripts are templates: the application appends the term (a JSON string) and, for the
// step script, the backward flag.
function run(win: Window, name: string, ...args: unknown[]): void {
  const call = `${scriptText(name)}(${args.map((a) => JSON.stringify(a)).join(",")});`;
  (win as unknown as { eval: (code: string) => unknown }).eval(call);
}

describe("find scripts", () => {
  it("count the term literally and case-insensitively, outside scripts and styles", () => {
    const win = topWindow(
      "https://example.com/",
      `<!doctype html><html><head><style>/* a"b\\c.* */</style></head><body>
       <p>A"B\\C.* and a"b\\c.*</p><p>aXbc</p><script>// a"b\\c.*</script></body></html>`,
    );
    const posted = capturePosts(win);
    run(win, "find_count.js", 'a"b\\c.*');
    run(win, "find_count.js", "a.b");
    expect(posted).toEqual([
      { t: "tvfind", count: 2 },
      { t: "tvfind", count: 0 },
    ]);
    win.close();
  });

  it("steps with the browser's find in the asked direction and reports whether it found", () => {
    const win = topWindow("https://example.com/", "<!doctype html><html><head></head><body><p>cat</p></body></html>");
    const posted = capturePosts(win);
    const asked: unknown[][] = [];
    let answer = true;
    (win as unknown as { find: (...a: unknown[]) => boolean }).find = (...a: unknown[]) => {
      asked.push(a);
      return answer;
    };
    run(win, "find.js", "cat", true);
    answer = false;
    run(win, "find.js", "dog", false);
    expect(asked).toEqual([
      ["cat", false, true, true, false, false, false],
      ["dog", false, false, true, false, false, false],
    ]);
    expect(posted).toEqual([
      { t: "tvfound", found: true },
      { t: "tvfound", found: false },
    ]);
    expect(win.document.head.querySelectorAll("style")).toHaveLength(1);
    expect(win.document.head.querySelector("style")?.textContent).toBe("::highlight(tvfind){background:#ff9632;color:#000}");
    win.close();
  });

  it("clears the selection without posting", () => {
    const win = topWindow("https://example.com/", "<!doctype html><html><body><p id='p'>cat</p></body></html>");
    const posted = capturePosts(win);
    const range = win.document.createRange();
    range.selectNodeContents(win.document.getElementById("p") as Node);
    win.getSelection()?.addRange(range);
    (win as unknown as { eval: (code: string) => unknown }).eval(scriptText("find_clear.js"));
    expect(win.getSelection()?.rangeCount).toBe(0);
    expect(posted).toEqual([]);
    win.close();
  });
});
