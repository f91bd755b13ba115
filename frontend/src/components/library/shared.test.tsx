import { fireEvent, render, screen } from "@testing-library/react";
import { useLayoutEffect, useRef } from "react";
import { describe, expect, it } from "vitest";
import { FallbackImage } from "./shared";

const picture = (container: HTMLElement) => container.querySelector("img")?.getAttribute("src") ?? null;

describe("a picture with a fallback", () => {
  it("tries each address in turn and ends at the fallback", () => {
    const { container } = render(<FallbackImage sources={["https://a.test/1.png", "https://b.test/2.png"]} size={20} fallback="AB" />);
    expect(picture(container)).toBe("https://a.test/1.png");
    fireEvent.error(container.querySelector("img")!);
    expect(picture(container)).toBe("https://b.test/2.png");
    fireEvent.error(container.querySelector("img")!);
    expect(picture(container)).toBeNull();
    expect(screen.getByText("AB")).toBeInTheDocument();
  });

  it("shows the fallback without any address, and tries new addresses again after a failure", () => {
    const { container, rerender } = render(<FallbackImage sources={[]} size={20} fallback="A" />);
    expect(picture(container)).toBeNull();
    rerender(<FallbackImage sources={["https://a.test/1.png"]} size={20} fallback="A" />);
    fireEvent.error(container.querySelector("img")!);
    expect(picture(container)).toBeNull();
    rerender(<FallbackImage sources={["https://c.test/3.png"]} size={20} fallback="A" />);
    expect(picture(container)).toBe("https://c.test/3.png");
  });

  // Offline, a picture's load can fail before the page has finished the render that showed it
  // (its passive effects still to run); the failure must hold all the same.
  it("keeps a failure that came before the render that showed the picture had settled", () => {
    function FailsAtOnce({ sources }: { sources: string[] }) {
      const box = useRef<HTMLDivElement>(null);
      useLayoutEffect(() => {
        const img = box.current?.querySelector("img");
        if (img) fireEvent.error(img);
      }, [sources]);
      return (
        <div ref={box}>
          <FallbackImage sources={sources} size={20} fallback="A" />
        </div>
      );
    }
    const { container, rerender } = render(<FailsAtOnce sources={[]} />);
    rerender(<FailsAtOnce sources={["https://a.test/1.png"]} />);
    expect(picture(container)).toBeNull();
    expect(screen.getByText("A")).toBeInTheDocument();
  });
});
