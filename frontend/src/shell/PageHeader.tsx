import type { ComponentChildren } from 'preact';

export interface PageHeaderProps {
  title: string;
  subtitle: string;
  actions?: ComponentChildren;
}

/** The header row every page shows first. */
export function PageHeader({ title, subtitle, actions }: PageHeaderProps) {
  return (
    <div class="flex items-start justify-between gap-6">
      <div class="min-w-0">
        <h1 class="page-title">{title}</h1>
        <p class="mt-1 text-sm text-slate-500">{subtitle}</p>
      </div>
      {actions ? <div class="flex shrink-0 items-center gap-2">{actions}</div> : null}
    </div>
  );
}
