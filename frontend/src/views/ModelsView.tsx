import { ProviderKeysCard } from './models/ProviderKeysCard';

// The models tab, card by card.
export function ModelsView() {
  return (
    <div className="space-y-6">
      <ProviderKeysCard />
    </div>
  );
}
