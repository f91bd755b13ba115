import { useCallback, useEffect, useRef, useState } from "react";
import { accountPrefGet, accountPrefSet } from "../../ipc/account_prefs";
import { applyCurrencyToWorkspaces, resolveRate, setRate } from "../../ipc/billing";
import { bookingWidgetsIdentityRefresh } from "../../ipc/booking";
import { chatPrefs, chatSetNotifications } from "../../ipc/chat";
import { emit, inShell } from "../../ipc/bridge";
import { getAppSettings, setAppSettings, type AppSettings } from "../../ipc/app_settings";
import { getInvoiceSettings, setInvoiceSettings, type InvoiceSettings } from "../../ipc/invoice_settings";
import { profileUpdateName, setMyAvatar, syncSession } from "../../ipc/sync_session";
import { errorText } from "../../domain/format";
import { joinedName, type CurrencyPrompt } from "../../domain/settings";
import { parseRatePair } from "../../domain/rates";
import { applyTheme } from "../../frame/theme";
import { documentThemeTarget, readStartOnHome, writeStartOnHome } from "../../frame/storage";
import { useReporter } from "../../reporting/ReporterContext";

export const CLOCK_TICK_MS = 60_000;

const ignore = () => undefined;

/** The settings dialog's records, the controls that save at once, and "Save and Close". */
export function useSettings(onClose: () => void, onEmailChanged?: () => void) {
  const reporter = useReporter();
  const [app, setApp] = useState<AppSettings | null>(null);
  const [invoice, setInvoice] = useState<InvoiceSettings | null>(null);
  const previousCurrency = useRef("GBP");
  const [email, setEmail] = useState("");
  const [photo, setPhoto] = useState<string | null>(null);
  const [chatOn, setChatOn] = useState(true);
  const [costRate, setCostRate] = useState("");
  const [billRate, setBillRate] = useState("");
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const savingRef = useRef(false);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [prompt, setPrompt] = useState<CurrencyPrompt | null>(null);
  const [startOnHome, setStartOnHomeState] = useState(readStartOnHome);

  const loadEmail = useCallback(() => {
    syncSession().then((s) => setEmail(s?.email ?? ""), ignore);
  }, []);
  // After the e-mail dialog: the dialog and whoever shows the address elsewhere read it again.
  const emailChanged = useCallback(() => {
    loadEmail();
    onEmailChanged?.();
  }, [loadEmail, onEmailChanged]);

  useEffect(() => {
    chatPrefs().then((p) => setChatOn(p.notificationsOn), ignore);
    getAppSettings().then(setApp, ignore);
    getInvoiceSettings().then((s) => {
      previousCurrency.current = s.defaultCurrency || "GBP";
      setInvoice(s);
    }, ignore);
    accountPrefGet("avatar").then((v) => setPhoto(v || null), ignore);
    loadEmail();
    resolveRate(null, null, null, null).then((r) => {
      if (r?.costRate !== null && r?.costRate !== undefined) setCostRate(String(r.costRate));
      if (r?.billRate !== null && r?.billRate !== undefined) setBillRate(String(r.billRate));
    }, ignore);
    const clock = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(clock);
  }, [loadEmail]);

  const savePhoto = (value: string | null) => {
    setPhoto(value);
    accountPrefSet("avatar", value).catch(ignore);
    setMyAvatar(value).catch(ignore);
  };

  const setCrashReports = (on: boolean) => {
    reporter.setEnabled(on, inShell());
    setApp((a) => (a ? { ...a, crashReportsEnabled: on } : a));
  };

  const setStartOnHome = (on: boolean) => {
    writeStartOnHome(on);
    setStartOnHomeState(on);
  };

  const save = async () => {
    if (!app || !invoice || savingRef.current) return;
    // Rates that can't be read stop the save before any step runs, with the reason shown.
    const rates = parseRatePair(costRate, billRate);
    if (!rates.ok) {
      setSaveError(`Default rate: ${rates.error}`);
      return;
    }
    savingRef.current = true;
    setSaving(true);
    setSaveError(null);
    let completed = false;
    let openedPrompt: CurrencyPrompt | null = null;
    try {
      await setAppSettings(app);
      const name = joinedName(app.firstName, app.lastName);
      if (name) profileUpdateName(name).catch(ignore);
      applyTheme(app.darkMode, documentThemeTarget());
      emit("theme-changed", app.darkMode).catch(ignore);
      await setInvoiceSettings(invoice);
      const from = previousCurrency.current || "GBP";
      const to = invoice.defaultCurrency || "GBP";
      previousCurrency.current = to;
      if (from !== to) {
        let outcome = { n: 0, kept: 0 };
        try {
          outcome = await applyCurrencyToWorkspaces(from, to, false);
        } catch (e) {
          console.error("CURRENCY-APPLY-ALL: count failed", e);
        }
        if (outcome.n > 0) openedPrompt = { from, to, n: outcome.n, kept: outcome.kept };
      }
      if (openedPrompt) setPrompt(openedPrompt);
      const { bizName, bizLogo, bizAddress, bizEmail, bizPhone } = invoice;
      bookingWidgetsIdentityRefresh({ bizName, bizLogo, bizAddress, bizEmail, bizPhone }).catch(ignore);
      await chatSetNotifications(chatOn).catch(ignore);
      await setRate(null, null, "1970-01-01", rates.cost, rates.bill, invoice.defaultCurrency || null, null);
      completed = true;
    } catch (e) {
      // The dialog stays open and says what failed; the steps before the failure stay done.
      setSaveError(errorText(e));
    } finally {
      // "All changes saved" is only claimed for a save that went through.
      if (completed) setSavedAt(Date.now());
      savingRef.current = false;
      setSaving(false);
    }
    if (completed && !openedPrompt) onClose();
  };

  const leaveCurrency = () => {
    setPrompt(null);
    onClose();
  };

  const switchCurrency = () => {
    const p = prompt;
    if (!p) return;
    applyCurrencyToWorkspaces(p.from, p.to, true)
      .catch(ignore)
      .finally(() => {
        setPrompt(null);
        onClose();
      });
  };

  return {
    app,
    setApp,
    invoice,
    setInvoice,
    email,
    loadEmail,
    emailChanged,
    photo,
    savePhoto,
    chatOn,
    setChatOn,
    costRate,
    setCostRate,
    billRate,
    setBillRate,
    saving,
    saveError,
    savedAt,
    now,
    prompt,
    leaveCurrency,
    switchCurrency,
    startOnHome,
    setStartOnHome,
    setCrashReports,
    save,
    loaded: app !== null && invoice !== null,
  };
}

export type SettingsState = ReturnType<typeof useSettings>;
