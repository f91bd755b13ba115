import { shownText } from "../domain/othersText";

/**
 * Someone else's text (a name, a message, a file name, a title): shown with its bidirectional
 * controls made visible, inside an isolate whose direction comes from the text itself, so a
 * right-to-left name stays whole and turns nothing around it.
 */
export function OthersText(props: { text: string | null | undefined; className?: string }) {
  return (
    <bdi dir="auto" className={props.className}>
      {shownText(props.text)}
    </bdi>
  );
}
