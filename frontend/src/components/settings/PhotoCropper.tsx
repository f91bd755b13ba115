import { useEffect, useRef, useState } from "react";
import { clampView, coverScale, CROP_VIEWPORT, initialView, zoomView, type CropView } from "../../domain/images";
import { cropToJpeg, loadImage } from "../../media/imageReader";
import { PrimaryButton, SecondaryButton } from "../dialog/Modal";

/** Crops a chosen photo to a round 264 px viewport and hands back a 256 × 256 JPEG. */
export function PhotoCropper({ source, onCancel, onUse }: { source: string; onCancel: () => void; onUse: (dataUrl: string) => void }) {
  const [img, setImg] = useState<HTMLImageElement | null>(null);
  const [view, setView] = useState<CropView | null>(null);
  const drag = useRef<{ x: number; y: number } | null>(null);

  useEffect(() => {
    let live = true;
    loadImage(source).then(
      (i) => {
        if (!live) return;
        setImg(i);
        setView(initialView(i.naturalWidth, i.naturalHeight));
      },
      onCancel,
    );
    return () => {
      live = false;
    };
  }, [source, onCancel]);

  const w = img?.naturalWidth ?? 1;
  const h = img?.naturalHeight ?? 1;
  const minScale = coverScale(w, h);

  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/50">
      <div role="dialog" aria-label="Crop your photo" className="w-[340px] rounded-xl bg-card p-5 text-ink shadow-xl">
        <h2 className="text-lg font-semibold">Crop your photo</h2>
        <p className="text-sm text-ink-2">Drag to reposition, slide to zoom.</p>
        <div
          className="relative mx-auto mt-3 cursor-grab overflow-hidden rounded-full bg-raise"
          style={{ width: CROP_VIEWPORT, height: CROP_VIEWPORT }}
          onPointerDown={(e) => {
            drag.current = { x: e.clientX, y: e.clientY };
            e.currentTarget.setPointerCapture?.(e.pointerId);
          }}
          onPointerMove={(e) => {
            if (!drag.current || !view) return;
            const dx = e.clientX - drag.current.x;
            const dy = e.clientY - drag.current.y;
            drag.current = { x: e.clientX, y: e.clientY };
            setView(clampView({ ...view, x: view.x + dx, y: view.y + dy }, w, h));
          }}
          onPointerUp={() => (drag.current = null)}
        >
          {img && view ? (
            <img
              src={source}
              alt=""
              draggable={false}
              className="absolute max-w-none select-none"
              style={{ left: view.x, top: view.y, width: w * view.scale, height: h * view.scale }}
            />
          ) : null}
        </div>
        <label className="mt-3 block text-sm">
          Zoom
          <input
            type="range"
            className="w-full"
            min={minScale}
            max={minScale * 3}
            step={minScale / 100}
            value={view?.scale ?? minScale}
            onChange={(e) => view && setView(zoomView(view, Number(e.target.value), w, h))}
          />
        </label>
        <div className="mt-4 flex justify-end gap-2">
          <SecondaryButton onClick={onCancel}>Cancel</SecondaryButton>
          <PrimaryButton disabled={!img || !view} onClick={() => img && view && onUse(cropToJpeg(img, view))}>
            Use photo
          </PrimaryButton>
        </div>
      </div>
    </div>
  );
}
