import { PageHeader } from '../../shell/PageHeader';

// FIXME: the page's content is still to come; the shell routes to it already.
export function DevicesPage() {
  return (
    <div class="mx-auto w-full max-w-[1500px] px-7 py-7 lg:px-9">
      <PageHeader title="Устройства" subtitle="Выберите iPhone, если подключено несколько" />
    </div>
  );
}
