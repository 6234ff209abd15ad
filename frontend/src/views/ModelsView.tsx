import { CatalogueUpdateCard } from './models/CatalogueUpdateCard';
import { CustomModelsCard } from './models/CustomModelsCard';
import { LocalModelsCard } from './models/LocalModelsCard';
import { ProviderKeysCard } from './models/ProviderKeysCard';

// The models tab, card by card.
export function ModelsView() {
  return (
    <div className="space-y-6">
      <CatalogueUpdateCard />
      <ProviderKeysCard />
      <LocalModelsCard />
      <CustomModelsCard />
    </div>
  );
}
