import { useState } from "react";
import { clampStep } from "../../domain/home";

const ZOOM_KEY = "tovelin.homeZoom";

function readZoom(): number {
  try {
    return clampStep(Number(window.localStorage.getItem(ZOOM_KEY) ?? "0"));
  } catch {
    return 0;
  }
}

/** The card size step the person chose last, kept on this machine. */
export function useHomeZoom(): [number, (value: number) => void] {
  const [zoom, setZoom] = useState(readZoom);
  const choose = (value: number) => {
    const step = clampStep(value);
    setZoom(step);
    try {
      window.localStorage.setItem(ZOOM_KEY, String(step));
    } catch {
      // The size still applies for this session.
    }
  };
  return [zoom, choose];
}
