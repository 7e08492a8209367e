// The page's drop-downs as a browser test drives them: the shown value, the
// labels of the open list, and choosing by label. Lists open over the window
// (the centred drop-downs of the menu and its pages).

export function dropdownHelpers(waitFor) {
  const testId = (id) => `[data-testid="${id}"]`;
  return {
    dropdownText: (page, id) => page.textContent(`${testId(id)} .dropdown-button`),
    async optionLabels(page, id) {
      await page.click(`${testId(id)} .dropdown-button`);
      await waitFor(page, () => !!document.querySelector('.dropdown-backdrop [role="option"]'));
      const labels = await page.$$eval('.dropdown-backdrop [role="option"]', (items) => items.map((i) => i.textContent));
      await page.keyboard.press('Escape');
      await waitFor(page, () => !document.querySelector('.dropdown-backdrop'));
      return labels;
    },
    async choose(page, id, label) {
      await page.click(`${testId(id)} .dropdown-button`);
      await page.click(`.dropdown-backdrop [role="option"]:text-is("${label}")`);
    },
  };
}
