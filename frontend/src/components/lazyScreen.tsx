import { lazy, useState, type ComponentType } from "react";

/**
 * A screen fetched when first wanted, so a page parses only the screens it shows. `preload` fetches
 * it ahead, so the screen is drawn at once: a lazy component that suspends first shows its
 * fallback, and React then holds the revealed screen back until 300 ms after the fallback, a third
 * of a second of a blank page. Rendered before it is fetched, it suspends as a lazy component does.
 */
export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>) {
  let ready: ComponentType<P> | null = null;
  const Lazy = lazy(async () => ({ default: (ready = await load()) }));
  const View = (props: P) => {
    // The first render's choice is kept, so the screen is never mounted twice.
    const [Chosen] = useState<ComponentType<P>>(() => ready ?? Lazy);
    return <Chosen {...props} />;
  };
  View.preload = async () => {
    ready ??= await load();
  };
  return View;
}
