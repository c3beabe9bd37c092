import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { SecretPanel } from '../../src/kit/SecretPanel.jsx';

afterEach(cleanup);

function Panel({ onCopy, onSave, initial = false }) {
  const [saved, setSaved] = useState(initial);
  return (
    <>
      <SecretPanel
        onCopy={onCopy}
        onSave={onSave}
        saved={saved}
        onSavedChange={setSaved}
        copyLabel="复制"
        saveLabel="保存到文件"
        tickLabel="我已保存"
        className="teacher-secret"
        tickClassName="setup-agree"
      >
        <code>ABCD-1234</code>
      </SecretPanel>
      <button type="button" disabled={!saved}>
        完成
      </button>
    </>
  );
}

const tick = () => screen.getByRole('checkbox', { name: '我已保存' });
const done = () => screen.getByRole('button', { name: '完成' });

describe('SecretPanel', () => {
  it('shows the secret, the two buttons with their icons and the unticked box; classes for layout', () => {
    render(<Panel />);
    expect(screen.getByText('ABCD-1234').tagName).toBe('CODE');
    const copy = screen.getByRole('button', { name: '复制' });
    expect(copy.type).toBe('button');
    expect(copy.querySelector('svg').getAttribute('class')).toContain('lucide-copy');
    expect(screen.getByRole('button', { name: '保存到文件' }).querySelector('svg').getAttribute('class')).toContain(
      'lucide-download',
    );
    expect(tick().checked).toBe(false);
    expect(tick().closest('label').className).toBe('secret-panel-tick setup-agree');
    expect(document.querySelector('.secret-panel').className).toBe('secret-panel teacher-secret');
    expect(done().disabled).toBe(true);
  });

  it.each([
    ['a copy that counts ticks the box', async () => true, true],
    ['a copy that does not count leaves it', async () => false, false],
    ['a copy answering nothing leaves it', () => undefined, false],
  ])('%s', async (_name, onCopy, ticked) => {
    const user = userEvent.setup();
    const copy = vi.fn(onCopy);
    render(<Panel onCopy={copy} />);
    await user.click(screen.getByRole('button', { name: '复制' }));
    expect(copy).toHaveBeenCalledOnce();
    await waitFor(() => expect(tick().checked).toBe(ticked));
    expect(done().disabled).toBe(!ticked);
  });

  it('saving to a file always ticks the box; the box itself toggles both ways', async () => {
    const user = userEvent.setup();
    const save = vi.fn();
    render(<Panel onSave={save} />);
    await user.click(screen.getByRole('button', { name: '保存到文件' }));
    expect(save).toHaveBeenCalledOnce();
    expect(tick().checked).toBe(true);
    await user.click(tick());
    expect(tick().checked).toBe(false);
    expect(done().disabled).toBe(true);
    await user.click(tick());
    expect(done().disabled).toBe(false);
  });
});
