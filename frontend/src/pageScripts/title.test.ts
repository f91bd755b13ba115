import { runPageScript } from "./pageScript";

describe("title reporter", () => {
  it("reports a title once per path and title, not for a query change", async () => {
    document.title = "First";
    history.replaceState(null, "", "/a?x=1");
    const posted = runPageScript("title.js");
    expect(posted).toEqual([{ url: location.href, title: "First" }]);

    history.replaceState(null, "", "/a?x=2");
    window.dispatchEvent(new PopStateEvent("popstate"));
    expect(posted).toHaveLength(1);

    history.replaceState(null, "", "/b?x=2");
    window.dispatchEvent(new PopStateEvent("popstate"));
    expect(posted[1]).toEqual({ url: location.href, title: "First" });

    document.title = "Second";
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(posted[2]).toEqual({ url: location.href, title: "Second" });
  });
});
