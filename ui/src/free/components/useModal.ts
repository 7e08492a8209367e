import { useEffect } from 'preact/hooks';
import { modalDepth } from './pageLayers';

/** Counts a modal box as open while the component is shown. */
export function useModal(): void {
  useEffect(() => {
    modalDepth.value += 1;
    return () => {
      modalDepth.value -= 1;
    };
  }, []);
}

/** Keeps every key press inside a modal box from reaching the page behind it. */
export function keepKeysInside(event: KeyboardEvent): void {
  event.stopPropagation();
}
