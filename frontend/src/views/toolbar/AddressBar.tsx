import { useEffect, useLayoutEffect, useRef, useState, type Dispatch, type KeyboardEvent, type RefObject } from "react";
import { moveHighlight, SUGGEST_DELAY_MS, type AddressEvent, type AddressState } from "../../domain/addressField";
import { FAVICON_SERVICE, hostOf } from "../../domain/tabStrip";
import { omniboxSuggest, type OmniSuggestion } from "../../ipc/history";
import { takeTypeAhead, typedText } from "../../frame/typeAhead";
import { SearchIcon } from "./icons";

export interface AddressBarProps {
  workspaceId: string;
  state: AddressState;
  dispatch: Dispatch<AddressEvent>;
  placeholder: string;
  inputRef: RefObject<HTMLInputElement | null>;
  // Changes whenever the toolbar closes its menus and lists (outside press, blur, Escape, a menu opening).
  closeSignal: number;
  onOpenChange(open: boolean): void;
  onSubmit(text: string): void;
  onPick(suggestion: OmniSuggestion): void;
}

function SuggestionIcon({ url }: { url: string }) {
  const [broken, setBroken] = useState(false);
  const host = hostOf(url);
  if (broken || !host.includes(".")) return <span className="block h-1.5 w-1.5 rounded-full bg-ink-3" />;
  return <img src={FAVICON_SERVICE + encodeURIComponent(host)} alt="" width={16} height={16} onError={() => setBroken(true)} />;
}

/** The address field with its suggestion list. */
export function AddressBar(props: AddressBarProps) {
  const { workspaceId, state, dispatch, closeSignal, onOpenChange } = props;
  const [rows, setRows] = useState<OmniSuggestion[]>([]);
  const [highlight, setHighlight] = useState(-1);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Each request gets a number; only the latest one's answer is shown.
  const asked = useRef(0);
  const closedAt = useRef(closeSignal);
  // Set by a press on the field while it does not have the focus. WebKit places the caret where
  // that click ends, after the focus has selected the address; the first release puts the whole
  // selection back and keeps WebKit from moving the caret.
  const focusingPress = useRef(false);

  const clearList = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    asked.current += 1;
    setRows([]);
    setHighlight(-1);
  };

  const ask = (text: string) => {
    if (timer.current) clearTimeout(timer.current);
    if (text.trim() === "") {
      clearList();
      return;
    }
    const signalAtAsk = closedAt.current;
    timer.current = setTimeout(() => {
      timer.current = null;
      const ticket = ++asked.current;
      omniboxSuggest(workspaceId, text).then(
        (list) => {
          // A menu opened meanwhile, or a newer request: this answer is not shown.
          if (ticket !== asked.current || closedAt.current !== signalAtAsk) return;
          setRows(list);
          setHighlight(-1);
        },
        () => {
          if (ticket === asked.current) setRows([]);
        },
      );
    }, SUGGEST_DELAY_MS);
  };

  useEffect(() => {
    if (closedAt.current === closeSignal) return;
    closedAt.current = closeSignal;
    clearList();
  }, [closeSignal]);

  // The keyboard went to the page (a submitted address, a click on the page): the field gives up
  // its focus too, so the next click on it is a focusing one and selects the whole address again.
  const inputRef = props.inputRef;
  useEffect(() => {
    const onWindowBlur = () => {
      const field = inputRef.current;
      if (field && document.activeElement === field) field.blur();
    };
    window.addEventListener("blur", onWindowBlur);
    return () => window.removeEventListener("blur", onWindowBlur);
  }, [inputRef]);

  // The address shown changed while the field has the focus and nothing is typed yet (a window
  // that is starting learns its first tab's address after Ctrl+L selected the empty field): the
  // new address is selected whole, as the focus selected the old one, so the keys that follow
  // replace it instead of joining its end.
  useLayoutEffect(() => {
    const field = inputRef.current;
    if (field && document.activeElement === field && !state.editing) field.select();
  }, [state.text, state.editing, inputRef]);

  useEffect(() => onOpenChange(rows.length > 0), [rows.length, onOpenChange]);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const pick = (row: OmniSuggestion) => {
    clearList();
    dispatch({ type: "done" });
    props.onPick(row);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (rows.length === 0) return;
      e.preventDefault();
      setHighlight((h) => moveHighlight(h, e.key === "ArrowDown" ? 1 : -1, rows.length));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const row = highlight >= 0 ? rows[highlight] : undefined;
      if (row) {
        pick(row);
        return;
      }
      clearList();
      dispatch({ type: "done" });
      props.onSubmit(state.text);
      // As in any browser, the page takes over once an address is submitted.
      e.currentTarget.blur();
    } else if (e.key === "Escape") {
      clearList();
      dispatch({ type: "escape" });
    }
  };

  return (
    <div className="relative min-w-0 flex-1">
      <div className="flex h-8 items-center gap-2 rounded-full border border-line bg-raise px-3 focus-within:border-primary-light focus-within:bg-card">
        <span className="shrink-0 text-ink-3">
          <SearchIcon />
        </span>
        <input
          ref={props.inputRef}
          aria-label="Address"
          spellCheck={false}
          autoComplete="off"
          className="min-w-0 flex-1 bg-transparent text-[13px] text-ink outline-none placeholder:text-ink-3"
          placeholder={props.placeholder}
          value={state.text}
          onChange={(e) => {
            dispatch({ type: "typed", text: e.target.value });
            ask(e.target.value);
          }}
          onMouseDown={(e) => {
            focusingPress.current = document.activeElement !== e.currentTarget;
          }}
          onMouseUp={(e) => {
            if (!focusingPress.current) return;
            focusingPress.current = false;
            const field = e.currentTarget;
            // A drag on that first press chose its own range; a plain click gets the whole address.
            if (field.selectionStart !== field.selectionEnd && !(field.selectionStart === 0 && field.selectionEnd === field.value.length)) return;
            e.preventDefault();
            field.select();
          }}
          onFocus={(e) => {
            dispatch({ type: "focus" });
            e.currentTarget.select();
            // Keys typed while the page was starting replace the selected address, in order.
            const early = takeTypeAhead();
            if (early.length > 0) {
              const { text, entered } = typedText(early);
              dispatch({ type: "typed", text });
              if (entered) props.onSubmit(text);
              else ask(text);
              return;
            }
            if (e.currentTarget.value.trim() !== "") ask(e.currentTarget.value);
          }}
          onBlur={() => {
            focusingPress.current = false;
            clearList();
            dispatch({ type: "blur" });
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      {rows.length > 0 ? (
        <ul
          role="listbox"
          aria-label="Suggestions"
          data-toolbar-menu
          className="absolute left-0 right-0 top-9 z-50 max-h-[420px] overflow-y-auto rounded-lg border border-line bg-card py-1 shadow-xl"
        >
          {rows.map((row, index) => (
            <li
              key={`${row.kind}-${row.tabId ?? ""}-${row.url}`}
              role="option"
              aria-selected={index === highlight}
              className={`flex cursor-default items-center gap-2 px-3 py-1.5 text-[13px] ${index === highlight ? "bg-primary-pale" : "hover:bg-raise"}`}
              onMouseDown={(e) => {
                e.preventDefault();
                pick(row);
              }}
            >
              <span className="flex h-4 w-4 shrink-0 items-center justify-center">
                <SuggestionIcon url={row.url} />
              </span>
              <span className="min-w-0 flex-1 truncate text-ink">{row.title?.trim() || hostOf(row.url) || row.url}</span>
              {row.kind === "tab" ? <span className="shrink-0 rounded bg-raise px-1.5 text-[11px] text-ink-2">open tab</span> : null}
              <span className="max-w-[40%] shrink-0 truncate text-ink-3">{hostOf(row.url)}</span>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
