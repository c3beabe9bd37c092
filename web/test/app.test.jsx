import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import App from '../src/App.jsx';
import { APP_VERSION, PRODUCT_NAME } from '../src/client/config.js';
import { http } from '../src/client/http.js';

afterEach(cleanup);

it('shows the product and version and makes no request', () => {
  const fetchSpy = vi.spyOn(http, 'fetch');
  render(<App />);
  expect(screen.getByRole('heading', { name: PRODUCT_NAME })).toBeTruthy();
  expect(screen.getByText(`版本 ${APP_VERSION}`)).toBeTruthy();
  expect(fetchSpy).not.toHaveBeenCalled();
});
