import { useEffect, useRef, useState, type ReactNode } from "react";
import { brokerConnectionsList } from "../../ipc/accounting";
import { getInvoiceSettings, setInvoiceSettings, type InvoiceSettings } from "../../ipc/invoice_settings";
import { activeProviderName, parseNextNumber, sampleInvoice } from "../../domain/invoiceDetails";
import { errorText } from "../../domain/format";
import { parseTaxPercent } from "../../domain/money";
import { invoicePageImages } from "../../domain/invoicePdf";
import { PdfPages } from "../pdf/PdfPages";
import { withPrintableLogo } from "../../media/printableLogo";
import { readLogo } from "../../media/imageReader";
import { PrimaryButton, SecondaryButton } from "../dialog/Modal";

export const PREVIEW_DELAY_MS = 350;

export type InvoiceDetailsEditorProps =
  | {
      /** Opened from the settings dialog: edits the dialog's copy, which the dialog saves. */
      mode: "settings";
      value: InvoiceSettings;
      onChange: (next: InvoiceSettings) => void;
      onClose: () => void;
    }
  | {
      /** Opened from the invoices screens: loads and saves the record itself. */
      mode: "business";
      onClose: () => void;
    };

const INTRO =
  "Set once - used on every invoice, in every workspace. Each finalised invoice keeps a frozen copy, so changing these later won't alter past invoices.";

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="block text-sm">
      <span className="font-medium">{label}</span>
      <div className="mt-1">{children}</div>
    </label>
  );
}

const inputClass = "w-full rounded-md border border-line bg-raise px-2 py-1.5 text-sm";

/** The sample invoice as the PDF would print it, rebuilt a moment after the last change. */
function Preview({ settings }: { settings: InvoiceSettings }) {
  const [pages, setPages] = useState<string[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    // A document that arrives after a newer change (or after closing) is dropped, not shown.
    let stale = false;
    const t = setTimeout(() => {
      withPrintableLogo(sampleInvoice(settings, new Date()), true).then(invoicePageImages).then(
        (next) => {
          if (stale) return;
          setFailure(null);
          setPages(next);
        },
        (e: unknown) => {
          if (!stale) setFailure(e instanceof Error ? e.message : String(e));
        },
      );
    }, PREVIEW_DELAY_MS);
    return () => {
      stale = true;
      clearTimeout(t);
    };
  }, [settings]);
  return (
    <div className="flex min-h-0 flex-col" data-testid="invoice-preview">
      <p className="text-sm font-medium">Live preview</p>
      <p className="text-xs text-ink-2">A sample invoice - updates as you type</p>
      {pages ? (
        <PdfPages pages={pages} label="Live preview" className="mt-2 max-h-[560px]" />
      ) : (
        <p className="mt-2 text-sm text-ink-2">{failure ?? "Building preview..."}</p>
      )}
    </div>
  );
}

/** The business identity and invoicing defaults, with a live sample invoice. */
export function InvoiceDetailsEditor(props: InvoiceDetailsEditorProps) {
  const inSettings = props.mode === "settings";
  const snapshot = useRef<InvoiceSettings | null>(inSettings ? props.value : null);
  const [own, setOwn] = useState<InvoiceSettings | null>(null);
  const [saving, setSaving] = useState(false);
  const [logoError, setLogoError] = useState<string | null>(null);
  const [provider, setProvider] = useState<string | null>(null);
  const [rateText, setRateText] = useState<string | null>(null);
  const [nextText, setNextText] = useState<string | null>(null);
  const [rateError, setRateError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);

  const loadsOwnRecord = props.mode === "business";
  useEffect(() => {
    let live = true;
    if (loadsOwnRecord) {
      getInvoiceSettings().then(
        (s) => live && setOwn(s),
        () => undefined,
      );
    }
    brokerConnectionsList().then(
      (r) => live && setProvider(activeProviderName(r.connections)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [loadsOwnRecord]);

  const value = props.mode === "settings" ? props.value : own;
  const update = (change: Partial<InvoiceSettings>) => {
    if (!value) return;
    const next = { ...value, ...change };
    if (props.mode === "settings") props.onChange(next);
    else setOwn(next);
  };

  const cancel = () => {
    if (props.mode === "settings" && snapshot.current) props.onChange(snapshot.current);
    props.onClose();
  };

  const save = () => {
    if (props.mode === "settings") {
      props.onClose();
      return;
    }
    if (!own || rateError) return;
    setSaving(true);
    setSaveError(null);
    setInvoiceSettings(own).then(
      () => props.onClose(),
      (e: unknown) => {
        setSaving(false);
        setSaveError(errorText(e));
      },
    );
  };

  const chooseLogo = (file: File | undefined) => {
    if (!file) return;
    setLogoError(null);
    readLogo(file).then(
      (bizLogo) => update({ bizLogo }),
      (e: unknown) => setLogoError(typeof e === "string" ? e : "That file could not be read as an image."),
    );
  };

  const text = (key: keyof InvoiceSettings, label: string, placeholder?: string, rows?: number) => (
    <Field label={label}>
      {rows ? (
        <textarea className={inputClass} rows={rows} value={String(value?.[key] ?? "")} placeholder={placeholder} onChange={(e) => update({ [key]: e.target.value })} />
      ) : (
        <input className={inputClass} value={String(value?.[key] ?? "")} placeholder={placeholder} onChange={(e) => update({ [key]: e.target.value })} />
      )}
    </Field>
  );

  return (
    <div className="fixed inset-0 z-[55] flex items-center justify-center bg-black/40">
      <div role="dialog" aria-label={inSettings ? "Invoice details" : "Business details"} className="flex max-h-[90vh] w-[920px] max-w-[96vw] flex-col rounded-xl bg-card text-ink shadow-xl">
        <div className="flex items-start justify-between border-b border-line p-5">
          <div>
            <h2 className="text-lg font-semibold">{inSettings ? "Invoice details" : "Business details"}</h2>
            <p className="text-sm text-ink-2">{INTRO}</p>
          </div>
          <button type="button" aria-label="Close" className="text-ink-3" onClick={cancel}>
            ×
          </button>
        </div>
        {value ? (
          <div className="grid min-h-0 flex-1 grid-cols-2 gap-5 overflow-y-auto p-5">
            <div className="space-y-3">
              {!inSettings ? (
                <>
                  {text("bizName", "Business name")}
                  <div className="text-sm">
                    <span className="font-medium">Logo</span>
                    <div className="mt-1 flex items-center gap-2">
                      {value.bizLogo ? <img src={value.bizLogo} alt="Logo" className="max-h-10" /> : null}
                      <label className="cursor-pointer rounded-md border border-line px-2 py-1">
                        {value.bizLogo ? "Change logo" : "Upload logo"}
                        <input type="file" accept="image/*" className="hidden" onChange={(e) => chooseLogo(e.target.files?.[0])} />
                      </label>
                      {value.bizLogo ? (
                        <button type="button" className="text-ink-2" onClick={() => update({ bizLogo: "" })}>
                          Remove
                        </button>
                      ) : null}
                    </div>
                    {logoError ? <p className="mt-1 text-burn-hot-text">{logoError}</p> : null}
                  </div>
                  {text("bizAddress", "Address", undefined, 2)}
                  {text("bizEmail", "Email")}
                  {text("bizPhone", "Phone")}
                </>
              ) : null}
              {text("bizTaxNumber", "Tax / VAT number")}
              {text("bizRegNumber", "Company number")}
              {text("bizPaymentDetails", "Payment details", undefined, 3)}
              {text("bizPaymentTerms", "Payment terms", "Net 30")}
              {text("bizInvoiceFooter", "Invoice footer", undefined, 2)}
              <fieldset className="space-y-2 rounded-md border border-line p-3">
                <legend className="px-1 text-sm font-medium">Numbering</legend>
                {provider ? (
                  <p className="text-xs text-ink-2">{`Invoices raised in ${provider} take ${provider}'s numbers. These settings apply to invoices finalised in Tovelin.`}</p>
                ) : null}
                <Field label="Mode">
                  <select className={inputClass} value={value.invoiceNumberMode} onChange={(e) => update({ invoiceNumberMode: e.target.value })}>
                    <option value="sequential">Sequential</option>
                    <option value="random">Random</option>
                  </select>
                </Field>
                {text("invoicePrefix", "Prefix")}
                <Field label="Next number">
                  <input
                    className={inputClass}
                    inputMode="numeric"
                    disabled={value.invoiceNumberMode === "random"}
                    value={nextText ?? String(value.invoiceNextNumber)}
                    onChange={(e) => {
                      setNextText(e.target.value);
                      update({ invoiceNextNumber: parseNextNumber(e.target.value) });
                    }}
                    onBlur={() => setNextText(null)}
                  />
                </Field>
              </fieldset>
              <fieldset className="space-y-2 rounded-md border border-line p-3">
                <legend className="px-1 text-sm font-medium">Tax</legend>
                <label className="flex items-center gap-2 text-sm">
                  <input type="checkbox" checked={value.taxApplyDefault} onChange={(e) => update({ taxApplyDefault: e.target.checked })} />
                  Apply tax to new invoices by default
                </label>
                {text("taxLabel", "Label", "VAT")}
                <Field label="Rate (%)">
                  <input
                    className={inputClass}
                    inputMode="decimal"
                    value={rateText ?? String(value.taxRateBps / 100)}
                    onChange={(e) => {
                      // A refused rate keeps the last readable one and says why until it reads.
                      setRateText(e.target.value);
                      const rate = parseTaxPercent(e.target.value);
                      setRateError(rate.ok ? null : rate.error);
                      if (rate.ok) update({ taxRateBps: rate.minor });
                    }}
                    onBlur={() => {
                      if (!rateError) setRateText(null);
                    }}
                  />
                </Field>
                {rateError ? <p className="text-xs text-burn-hot-text">{rateError}</p> : null}
              </fieldset>
            </div>
            <Preview settings={value} />
          </div>
        ) : (
          <p className="p-5 text-sm text-ink-2">Loading…</p>
        )}
        {saveError ? (
          <p role="alert" className="px-4 pt-3 text-sm text-burn-hot-text">
            {saveError}
          </p>
        ) : null}
        <div className="flex justify-end gap-2 border-t border-line p-4">
          <SecondaryButton onClick={cancel}>Cancel</SecondaryButton>
          <PrimaryButton disabled={!value || saving || rateError !== null} onClick={save}>
            {inSettings ? "Done" : "Save"}
          </PrimaryButton>
        </div>
      </div>
    </div>
  );
}
