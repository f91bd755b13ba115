// The label of a period known only by its two local midnights.

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const abbr = (month: number) => MONTHS[month]!.slice(0, 3);

/**
 * A label for a period given only as [startUnix, endUnix) of local midnights: "Today", a whole
 * month by its name (with the year when it is not this year's), else the first and last day
 * ("1 Dec - 14 Dec", years added where they differ from each other or from today's).
 */
export function rangeLabel(startUnix: number, endUnix: number, now: Date = new Date()): string {
  const start = new Date(startUnix * 1000);
  const end = new Date(endUnix * 1000);
  const todayStart = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (start.getTime() === todayStart.getTime() && end.getTime() === tomorrow.getTime()) return "Today";
  const wholeMonth =
    start.getDate() === 1 && start.getHours() === 0 && end.getTime() === new Date(start.getFullYear(), start.getMonth() + 1, 1).getTime();
  if (wholeMonth) {
    const name = MONTHS[start.getMonth()]!;
    return start.getFullYear() === now.getFullYear() ? name : `${name} ${start.getFullYear()}`;
  }
  const last = new Date(end.getFullYear(), end.getMonth(), end.getDate() - 1);
  const oneYear = start.getFullYear() === last.getFullYear();
  const from = `${start.getDate()} ${abbr(start.getMonth())}${oneYear ? "" : ` ${start.getFullYear()}`}`;
  const allThisYear = oneYear && last.getFullYear() === now.getFullYear();
  const to = `${last.getDate()} ${abbr(last.getMonth())}${allThisYear ? "" : ` ${last.getFullYear()}`}`;
  return `${from} - ${to}`;
}
