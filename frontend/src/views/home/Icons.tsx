// Small line icons for the Home cards, drawn in the current text colour (the system fonts have no
// emoji to rely on).
const base = { width: 14, height: 14, viewBox: "0 0 24 24", fill: "none", stroke: "currentColor", strokeWidth: 2, strokeLinecap: "round", strokeLinejoin: "round" } as const;

export const TrashIcon = () => (
  <svg {...base} aria-hidden="true">
    <path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14" />
  </svg>
);
export const SpeakerIcon = () => (
  <svg {...base} aria-hidden="true">
    <path d="M4 9h4l5-4v14l-5-4H4zM17 9a4 4 0 0 1 0 6" />
  </svg>
);
export const MailIcon = () => (
  <svg {...base} aria-hidden="true">
    <path d="M3 6h18v12H3zM3 6l9 7 9-7" />
  </svg>
);
export const BellIcon = () => (
  <svg {...base} aria-hidden="true">
    <path d="M6 16V11a6 6 0 0 1 12 0v5l2 2H4zM10 20a2 2 0 0 0 4 0" />
  </svg>
);
export const CameraIcon = () => (
  <svg {...base} aria-hidden="true">
    <path d="M3 7h12v10H3zM15 10l6-3v10l-6-3" />
  </svg>
);
export const MicIcon = () => (
  <svg {...base} aria-hidden="true">
    <path d="M9 4a3 3 0 0 1 6 0v7a3 3 0 0 1-6 0zM5 11a7 7 0 0 0 14 0M12 18v3" />
  </svg>
);
export const GearIcon = () => (
  <svg {...base} aria-hidden="true">
    <circle cx="12" cy="12" r="3" />
    <path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1" />
  </svg>
);
