// The Training Service card lands with the training view.
export function TrainingServiceCard() {
  return null;
}
