import { useEffect, type RefObject } from "react";
import { onTypeAhead, takeTypeAhead, typeAheadWaiting, typedText } from "../../frame/typeAhead";
import type { AddressEvent } from "../../domain/addressField";

export function useTypeAheadAddress(
  addressRef: RefObject<HTMLInputElement | null>,
  dispatchAddress: (event: AddressEvent) => void,
  submitRef: RefObject<(text: string) => void>,
) {
  // Keys typed at this page before it could take them (the window's focus came here by Ctrl+L
  // while it started) belong to the address field: it takes the focus and the keys, in order.
  // The field takes them itself on its focus event; a page that did not have the window's focus
  // yet gets none, and they are put in here.
  useEffect(() => {
    const take = () => {
      addressRef.current?.focus();
      const keys = takeTypeAhead();
      if (keys.length === 0) return;
      const { text, entered } = typedText(keys);
      dispatchAddress({ type: "focus" });
      dispatchAddress({ type: "typed", text });
      if (entered) submitRef.current(text);
    };
    onTypeAhead(take);
    if (typeAheadWaiting()) take();
    return () => onTypeAhead(null);
  }, [addressRef, dispatchAddress, submitRef]);
}
