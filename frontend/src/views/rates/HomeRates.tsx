import { useEffect, useState } from "react";
import { RatesScreen, type SheetChoice } from "./RatesScreen";
import { readVisible, sheetChoices } from "./ratesVisibility";
import { HomePage } from "../home/HomePage";

export interface HomeRatesProps {
  /** The sheet it opens on: a workspace id, or null for the global sheet. */
  initialSheet: string | null;
  onBack: () => void;
}

/** The Home window's billing-rates section: the global sheet or any workspace the user may see in detail. */
export function HomeRates({ initialSheet, onBack }: HomeRatesProps) {
  const [choices, setChoices] = useState<SheetChoice[] | null>(null);
  useEffect(() => {
    let live = true;
    readVisible().then(
      (v) => live && setChoices(sheetChoices(v)),
      () => live && setChoices([]),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <HomePage onBack={onBack}>{choices ? <RatesScreen key={initialSheet ?? ""} choices={choices} initialSheet={initialSheet} /> : null}</HomePage>
  );
}
