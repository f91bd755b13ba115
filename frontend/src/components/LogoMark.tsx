/** The product's logo mark. */
export function LogoMark({ size, className = "" }: { size: number; className?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 40 40" className={className} role="img" aria-label="Tovelin">
      <rect width="40" height="40" rx="9" fill="var(--color-chrome)" />
      <path d="M11 13h18v4h-7v13h-4V17h-7z" fill="var(--color-brand)" />
    </svg>
  );
}
