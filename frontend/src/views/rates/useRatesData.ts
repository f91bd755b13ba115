import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { missingCategoryIds } from "../../domain/rates";
import { useShellEvent } from "../../hooks/useShellEvent";
import {
  categoryNames,
  listRates,
  listWorkspaceRatesAll,
  ratesRoster,
  setBillingSettings,
  type CategoryName,
  type Rate,
  type RatesRoster,
} from "../../ipc/rates";
import { listCategories, type Category } from "../../ipc/timer";
import { getBillingSettings, type BillingSettings } from "../../ipc/timesheet";
import { currencyForThisMachine } from "../../domain/currency";
import { getInvoiceSettings } from "../../ipc/invoice_settings";
import { settingsSaved } from "./settingsSaved";

export interface SheetData {
  /** The user's own bands of the sheet. */
  mine: Rate[];
  categories: Category[];
  /** A workspace's settings; null on the global sheet, before they load and when they fail. */
  settings: BillingSettings | null;
  /** Every person's bands of a workspace; empty on the global sheet. */
  all: Rate[];
  roster: RatesRoster | null;
  /** The account's default currency on the global sheet (this machine's until one is chosen); null on a workspace's. */
  defaultCurrency: string | null;
}

const EMPTY: SheetData = { mine: [], categories: [], settings: null, all: [], roster: null, defaultCurrency: null };
const orEmpty = <T>(p: Promise<T[]>) => p.catch((): T[] => []);
const orNull = <T>(p: Promise<T>) => p.catch((): T | null => null);

/**
 * Everything the rates screen reads for one sheet (a workspace id, or null for the global sheet).
 * A failed read counts as empty. Answers that arrive after the sheet changed are dropped.
 */
export function useRatesData(sheet: string | null) {
  const [state, setState] = useState<{ sheet: string | null; data: SheetData } | null>(null);
  const [names, setNames] = useState<Map<string, CategoryName>>(new Map());
  const ticket = useRef(0);
  const sheetRef = useRef(sheet);
  sheetRef.current = sheet;

  const reload = useCallback(async () => {
    const mine = ++ticket.current;
    const ws = sheet;
    const [bands, categories, settings, all, roster, defaultCurrency] = await Promise.all([
      orEmpty(listRates(ws)),
      orEmpty(listCategories(ws ?? "")),
      ws === null ? null : orNull(getBillingSettings(ws)),
      ws === null ? [] : orEmpty(listWorkspaceRatesAll(ws)),
      ws === null ? null : orNull(ratesRoster(ws)),
      ws === null ? getInvoiceSettings().then((s) => s.defaultCurrency || currencyForThisMachine(), () => currencyForThisMachine()) : null,
    ]);
    if (mine !== ticket.current) return;
    setState({ sheet: ws, data: { mine: bands, categories, settings, all, roster, defaultCurrency } });
  }, [sheet]);

  useEffect(() => {
    void reload();
  }, [reload]);

  useShellEvent("categories-changed", () => {
    const ws = sheetRef.current;
    orEmpty(listCategories(ws ?? "")).then((categories) =>
      setState((s) => (s && s.sheet === ws ? { ...s, data: { ...s.data, categories } } : s)),
    );
  });

  const data = state && state.sheet === sheet ? state.data : EMPTY;

  const missing = useMemo(
    () => missingCategoryIds([...data.mine, ...data.all], new Set(data.categories.map((c) => c.id))),
    [data.mine, data.all, data.categories],
  );
  const missingKey = missing.join("\n");
  useEffect(() => {
    let live = true;
    const ids = missingKey ? missingKey.split("\n") : [];
    if (!ids.length) {
      setNames(new Map());
      return;
    }
    categoryNames(ids).then(
      (list) => live && setNames(new Map(list.map((n) => [n.id, n]))),
      () => live && setNames(new Map()),
    );
    return () => {
      live = false;
    };
  }, [missingKey]);

  /** Shows the settings at once and stores them; answers whether the store succeeded. */
  const saveSettings = useCallback(
    async (next: BillingSettings): Promise<boolean> => {
      if (sheet === null) return false;
      // A read already under way may predate this change; its answer must not undo it on screen.
      ticket.current += 1;
      setState((s) => (s && s.sheet === sheet ? { ...s, data: { ...s.data, settings: next } } : s));
      try {
        await setBillingSettings(sheet, next);
        settingsSaved(sheet);
        return true;
      } catch {
        return false;
      }
    },
    [sheet],
  );

  return { data, loaded: state?.sheet === sheet, names, missing, reload, saveSettings };
}
